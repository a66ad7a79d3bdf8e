// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "driving.h"

#include <QPushButton>
#include <QTest>

namespace test {

void pressRun(app::TForm1& form)
{
    const QPoint centre = form.ButtonRun->mapTo(&form, form.ButtonRun->rect().center());
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, centre);
}

} // namespace test
