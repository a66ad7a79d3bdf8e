#include "application.h"

#include "unit1.h"

#include <QMessageBox>

#include <exception>

namespace app {

void showErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(WindowCaption).trimmed(), text);
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("zandrel"));
    setApplicationDisplayName(QString::fromUtf8(WindowCaption).trimmed());
    setDesktopFileName(QStringLiteral("zandrel"));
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
