// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The baseline of the start-up figure: a bare Qt Widgets window of the
// program's size that opens, paints once and quits. It prints the moment of
// its first paint and of its MapNotify on the steady clock, as the program's
// start-up probe does.

#include "bench/mapwatch.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (painted_)
            return;
        painted_ = true;
        // The paint has been handed to the window system once the event that
        // carried it has ended.
        QTimer::singleShot(0, this, [] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("PAINTED %lld\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            QApplication::quit();
        });
    }

private:
    bool painted_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    bench::MapWatch mapWatch;
    application.installNativeEventFilter(&mapWatch);
    Window window;
    window.resize(734, 593);
    window.show();
    return QApplication::exec();
}
