// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/soundfont.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Checks the search for an installed soundfont against real files: each test gets an empty folder
// of its own under the temporary directory, puts files where a data directory would hold them, and
// asks which one is found. The folder stands in for a data directory, so its path goes through
// soundFontFolders first and the resulting list to findSoundFont.
class SoundFontSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path()
            / ("zandrel-sf-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())
               + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name can come up again in a later run, so what an interrupted one left behind must
        // go first, or the search would find it.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    static void touch(const fs::path& file)
    {
        // One byte is enough: the search must find these files without their holding a real
        // soundfont.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }
    fs::path root;
};

TEST_F(SoundFontSearch, FoldersComeFromEachAbsoluteDataDirectory)
{
    const auto folders = synth::soundFontFolders("/a:relative:/b");
    // Three folders for each of /a and /b; the relative entry adds none.
    ASSERT_EQ(folders.size(), 6u);
    EXPECT_EQ(folders[0], fs::path("/a/sounds/sf2"));
    EXPECT_EQ(folders[5], fs::path("/b/soundfonts"));
    EXPECT_EQ(synth::soundFontFolders(nullptr).front(), fs::path("/usr/local/share/sounds/sf2"));
}

TEST_F(SoundFontSearch, PrefersTheKnownGeneralMidiFontsInOrder)
{
    // The list is made once, before any of its folders exist; each search below must see what has
    // been added since.
    const auto dirs = synth::soundFontFolders(root.c_str());
    EXPECT_TRUE(synth::findSoundFont(dirs).empty());
    touch(root / "soundfonts" / "aaa.sf3");
    EXPECT_EQ(synth::findSoundFont(dirs), root / "soundfonts" / "aaa.sf3");
    touch(root / "sounds" / "sf2" / "TimGM6mb.sf2");
    EXPECT_EQ(synth::findSoundFont(dirs), root / "sounds" / "sf2" / "TimGM6mb.sf2");
    touch(root / "sounds" / "sf2" / "FluidR3_GM.sf2");
    EXPECT_EQ(synth::findSoundFont(dirs), root / "sounds" / "sf2" / "FluidR3_GM.sf2");
    // Sorts after FluidR3_GM.sf2 by byte value and lies in the same folder, so neither alphabet
    // nor folder order explains its being preferred.
    touch(root / "sounds" / "sf2" / "default-GM.sf2");
    EXPECT_EQ(synth::findSoundFont(dirs), root / "sounds" / "sf2" / "default-GM.sf2");
}

TEST_F(SoundFontSearch, IgnoresOtherFilesAndFolders)
{
    touch(root / "sounds" / "sf2" / "readme.txt");
    // A folder with a soundfont's extension: the name alone must not be enough.
    fs::create_directories(root / "sounds" / "sf2" / "folder.sf2");
    EXPECT_TRUE(synth::findSoundFont(synth::soundFontFolders(root.c_str())).empty());
}

} // namespace

namespace {

// A font found by its Debian name is a General MIDI one; any other found
// instead is named, with what may go wrong with it.
TEST_F(SoundFontSearch, TellsAGeneralMidiFontFromAnyOther)
{
    const auto dirs = synth::soundFontFolders(root.c_str());
    touch(root / "soundfonts" / "Strings.sf2");
    const auto other = synth::findSoundFont(dirs);
    EXPECT_FALSE(synth::isGeneralMidiSoundFont(other));
    const std::string notice = synth::otherSoundFontNotice(other);
    EXPECT_NE(notice.find(other.string()), std::string::npos) << notice;
    EXPECT_NE(notice.find("not a General MIDI one"), std::string::npos) << notice;
    // Strings.sf2 stays in place throughout, so the search must pass it over for a known name.
    for (const char* name : {"default-GM.sf2", "default-GM.sf3", "FluidR3_GM.sf2", "TimGM6mb.sf2"}) {
        touch(root / "sounds" / "sf3" / name);
        EXPECT_TRUE(synth::isGeneralMidiSoundFont(synth::findSoundFont(dirs))) << name;
    }
}

} // namespace
