// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/geometry.h"
#include "keyboard/picture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace keyboard;

// One picture pixel as drawn at a pixel ratio: the device pixels that make it
// up are all white, all black, or neither.
enum class Ink { White, Black, Mixed };

class DrawnPicture {
public:
    explicit DrawnPicture(qreal ratio)
        : ratio_(ratio)
        , image_(drawKeyboardPicture(ratio))
    {
    }

    const QImage& image() const { return image_; }

    Ink at(int x, int y) const
    {
        bool white = true;
        bool black = true;
        for (int dy = first(y); dy < first(y + 1); ++dy) {
            for (int dx = first(x); dx < first(x + 1); ++dx) {
                const QRgb rgb = image_.pixel(dx, dy) & 0xFFFFFF;
                white = white && rgb == 0xFFFFFF;
                black = black && rgb == 0;
            }
        }
        return white ? Ink::White : black ? Ink::Black : Ink::Mixed;
    }

private:
    int first(int coordinate) const { return static_cast<int>(std::floor(coordinate * ratio_)); }

    qreal ratio_;
    QImage image_;
};

bool inBlackZone(int x, int y)
{
    return y > KeysTop && y < BlackKeysBottom
        && std::any_of(BlackKeyZones.begin(), BlackKeyZones.end(),
                       [x](const BlackKeyZone& zone) { return x > zone.left && x < zone.right; });
}

bool inPartialBlackKey(int x, int y)
{
    return y > KeysTop && y < BlackKeysBottom
        && std::any_of(PartialBlackKeys.begin(), PartialBlackKeys.end(),
                       [x](const DrawnKey& key) { return x >= key.left && x <= key.right; });
}

bool onSeparator(int x)
{
    return std::find(WhiteKeySeparators.begin(), WhiteKeySeparators.end(), x) != WhiteKeySeparators.end();
}

bool inKeys(int x, int y)
{
    return x > KeysLeft && x < KeysRight && y > KeysTop && y < KeysBottom;
}

// The white key the picture shows at x, from its separator lines: the index of
// the key whose lines enclose x, or -1 on a line.
int drawnWhiteKey(int x)
{
    for (std::size_t i = 0; i + 1 < WhiteKeySeparators.size(); ++i)
        if (x > WhiteKeySeparators[i] && x < WhiteKeySeparators[i + 1])
            return static_cast<int>(i);
    return -1;
}

bool isWhiteNote(int note)
{
    return std::find(WhiteKeyNotes.begin(), WhiteKeyNotes.end(), note) != WhiteKeyNotes.end();
}

std::string where(int x, int y)
{
    return "at " + std::to_string(x) + ", " + std::to_string(y);
}

class PictureAtRatio : public ::testing::TestWithParam<qreal> {};

TEST_P(PictureAtRatio, HasItsSizeInDevicePixels)
{
    const QImage image = drawKeyboardPicture(GetParam());
    EXPECT_EQ(image.devicePixelRatio(), GetParam());
    EXPECT_EQ(image.width(), static_cast<int>(std::ceil(PictureWidth * GetParam())));
    EXPECT_EQ(image.height(), static_cast<int>(std::ceil(PictureHeight * GetParam())));
}

// Every pixel of the picture, held against the hit test: what is drawn black
// plays the black key, what is drawn white plays the white key whose lines
// enclose it, and nothing outside the keys plays at all.
TEST_P(PictureAtRatio, AgreesWithTheHitTestAtEveryPixel)
{
    const DrawnPicture picture(GetParam());
    for (int y = 0; y < PictureHeight; ++y) {
        for (int x = 0; x < PictureWidth; ++x) {
            const int note = noteAt(x, y);
            const Ink ink = picture.at(x, y);
            if (!inKeys(x, y)) {
                ASSERT_EQ(note, 0) << where(x, y);
            } else if (inBlackZone(x, y)) {
                ASSERT_EQ(ink, Ink::Black) << where(x, y);
                ASSERT_TRUE(note != 0 && !isWhiteNote(note)) << where(x, y);
            } else {
                // A separator belongs to the key on one side of it.
                const int key = drawnWhiteKey(x);
                const int expected = key >= 0 ? WhiteKeyNotes[static_cast<std::size_t>(key)] : 0;
                ASSERT_TRUE(key >= 0 ? note == expected : note == noteAt(x - 1, y) || note == noteAt(x + 1, y))
                    << where(x, y) << ": note " << note;
                const bool writing = y >= LetterTop && y <= LetterBottom;
                const bool exempt = onSeparator(x) || writing || inPartialBlackKey(x, y);
                ASSERT_TRUE(exempt || ink == Ink::White) << where(x, y);
            }
        }
    }
}

// The lines stand where the keys end: the frame across all keys and a
// separator at each listed x, each a solid line, broken only by black keys.
TEST_P(PictureAtRatio, DrawsTheFrameAndSeparatorLines)
{
    const DrawnPicture picture(GetParam());
    for (int x = 24; x <= 505; ++x) {
        EXPECT_EQ(picture.at(x, KeysTop), Ink::Black) << where(x, KeysTop);
        EXPECT_EQ(picture.at(x, KeysBottom), Ink::Black) << where(x, KeysBottom);
    }
    for (const int x : WhiteKeySeparators)
        for (int y = KeysTop; y <= KeysBottom; ++y)
            EXPECT_EQ(picture.at(x, y), Ink::Black) << where(x, y);
    for (const auto& key : PartialBlackKeys)
        for (int x = key.left; x <= key.right; ++x)
            EXPECT_EQ(picture.at(x, 80), Ink::Black) << where(x, 80);
}

// Each playable key has its number written above it and each white key its
// letter at its foot, and the writing keeps to its rows.
TEST_P(PictureAtRatio, WritesNumbersAndLettersOverTheirKeys)
{
    const DrawnPicture picture(GetParam());
    const auto inked = [&](int left, int right, int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                if (picture.at(x, y) != Ink::White)
                    return true;
        return false;
    };
    for (std::size_t i = 0; i + 1 < WhiteKeySeparators.size(); ++i) {
        const int left = WhiteKeySeparators[i] + 1;
        const int right = WhiteKeySeparators[i + 1] - 1;
        const int middle = (left + right) / 2;
        EXPECT_TRUE(inked(middle - 1, middle + 1, NumberTop, NumberBottom)) << "number of key " << i;
        EXPECT_TRUE(inked(middle - 1, middle + 1, LetterTop, LetterBottom)) << "letter of key " << i;
    }
    for (const auto& zone : BlackKeyZones) {
        const int middle = (zone.left + zone.right) / 2;
        EXPECT_TRUE(inked(middle - 1, middle + 1, NumberTop, NumberBottom)) << "number of " << zone.note;
    }
    EXPECT_FALSE(inked(0, PictureWidth - 1, 0, NumberTop - 1));
    EXPECT_FALSE(inked(0, PictureWidth - 1, NumberBottom + 1, KeysTop - 1));
    EXPECT_FALSE(inked(0, PictureWidth - 1, KeysBottom + 1, PictureHeight - 1));
}

INSTANTIATE_TEST_SUITE_P(Ratios, PictureAtRatio, ::testing::Values(1.0, 2.0));

} // namespace
