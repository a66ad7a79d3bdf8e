// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/unit1.h"

#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;
class QSlider;

namespace test {

// Calls act() between generations, again and again, for as long as a run of
// the window is pausing, as a user's events arrive during a run. It acts from
// a timer of its own that fires in every pass of the pause's event loop, and
// Qt never fires a timer again inside its own timeout, so act() is never
// entered twice at once.
class InPauses : public QObject {
public:
    InPauses(const app::TForm1& form, std::function<void()> act)
        : form_(form)
        , act_(std::move(act))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (form_.runDepth() > 0)
                act_();
        });
        timer_.start(0);
    }

private:
    const app::TForm1& form_;
    std::function<void()> act_;
    QTimer timer_;
};

// The Run button pressed as a user presses it, through the window.
void pressRun(app::TForm1& form);

// A user who does anything at all, anywhere, in any order, from one seed:
// the same seed gives the same actions in the same order.
class CarelessHand {
public:
    explicit CarelessHand(std::uint64_t seed)
        : random_(seed)
    {
    }

    void act(app::TForm1& form);
    long events() const { return events_; }
    int closes() const { return closes_; }
    int runPresses() const { return runPresses_; }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template<typename T>
    const T& oneOf(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }

    QWindow* window() const { return form_->windowHandle(); }
    QPoint windowPointOf(const QWidget* control, QPoint at) const { return control->mapTo(form_, at); }
    QPoint anywhereIn(const QWidget* control);
    Qt::MouseButton button();
    Qt::KeyboardModifiers modifiers();

    QPoint keyboardPoint();
    QString someText();

    void click(QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers keys = {});
    void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers keys = {});
    void type(QWidget* target, const QString& text);
    void wheel(QWidget* target);

    void playKeyboard();
    void dragOnKeyboard();
    void editText(QLineEdit* edit, QComboBox* list);
    void pickFromPopup();
    void moveSlider(QSlider* slider);
    void pressRun();

    std::mt19937_64 random_;
    // Weights of the kinds of action, in the order of the cases of act().
    std::discrete_distribution<int> kinds_{140, 60, 30, 20, 200, 100, 30, 40, 40, 5, 2};
    app::TForm1* form_ = nullptr;
    long events_ = 0;
    int closes_ = 0;
    int runPresses_ = 0;
};

} // namespace test
