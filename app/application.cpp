// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/application.h"

#include "app/unit1.h"
#include "app/version.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>

#include <cstdlib>
#include <exception>

namespace app {

void showErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(WindowCaption).trimmed(), text);
}

void answerHelpAndVersion(int argc, char** argv)
{
    if (argc < 2)
        return;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Hear a cellular automaton as chords, and play a 47-key keyboard."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(
        QStringLiteral("link"),
        QStringLiteral("Start with Ableton Link on: runs keep the time of the Link session on the network.")));
    // The parser reports every argument it does not know as an error, but
    // here those are Qt's own (-platform, -display and the like) or ones the
    // program ignores, so the parse's result is not checked.
    static_cast<void>(parser.parse(arguments));
    QString asked;
    for (const QString& option : {QStringLiteral("version"), QStringLiteral("help"), QStringLiteral("help-all")}) {
        if (parser.isSet(option)) {
            asked = QStringLiteral("--") + option;
            break;
        }
    }
    if (asked.isEmpty())
        return;
    // The parser answers through an application object under the command's
    // name, and ends the program with 0 itself. It is given only the option
    // asked, so that nothing else on the command line makes that an error.
    char name[] = "zandrel";
    QCoreApplication::setApplicationName(QString::fromLatin1(name));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Version));
    const QStringList question{QString::fromLatin1(name), asked};
    if (asked == QStringLiteral("--help-all")) {
        // Qt lists the options of its windows only to an application that
        // has windows; one that draws them offscreen needs no display.
        char platformOption[] = "-platform";
        char offscreen[] = "offscreen";
        char* guiArgv[] = {name, platformOption, offscreen, nullptr};
        int guiArgc = 3;
        // Qt's warnings while it starts offscreen (a missing XDG_RUNTIME_DIR,
        // say) would get mixed into the help text, so they are silenced.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        const QGuiApplication gui(guiArgc, guiArgv);
        parser.process(question);
    } else {
        // A core application opens nothing at all.
        char* coreArgv[] = {name, nullptr};
        int coreArgc = 1;
        const QCoreApplication core(coreArgc, coreArgv);
        parser.process(question);
    }
    std::exit(EXIT_SUCCESS);
}

int runShowingErrors(const std::function<void()>& body)
{
    try {
        body();
        return EXIT_SUCCESS;
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QString());
    }
    return EXIT_FAILURE;
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The desktop finds the menu entry of the window by one name: the X11
    // window class (from the application name), the Wayland app id (from the
    // desktop file name) and the entry's StartupWMClass.
    setApplicationName(QString::fromUtf8(DesktopId));
    setApplicationDisplayName(QString::fromUtf8(WindowCaption).trimmed());
    setDesktopFileName(QString::fromUtf8(DesktopId));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QString());
    }
    return false;
}

} // namespace app
