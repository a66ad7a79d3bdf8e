// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QGroupBox>

class QButtonGroup;

namespace app {

// A captioned group of two radio buttons side by side; exactly one is always
// chosen, so itemIndex() is 0 or 1.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QString& item0, const QString& item1, int selected,
               QWidget* parent = nullptr);

    int itemIndex() const;
    void setItemIndex(int index);

private:
    QButtonGroup* buttons_;
};

} // namespace app
