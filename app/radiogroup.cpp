// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/radiogroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace app {

RadioGroup::RadioGroup(const QString& caption, const QString& item0, const QString& item1, int selected,
                       QWidget* parent)
    : QGroupBox(caption, parent)
    , buttons_(new QButtonGroup(this))
{
    auto* layout = new QGridLayout(this);
    // The groups are small (33 pixels high for the sustain group), so the
    // buttons sit close under the caption.
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(0);
    const QString items[2] = {item0, item1};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QRadioButton(items[i], this);
        buttons_->addButton(button, i);
        layout->addWidget(button, 0, i);
    }
    setItemIndex(selected);
}

int RadioGroup::itemIndex() const
{
    return buttons_->checkedId() == 1 ? 1 : 0;
}

void RadioGroup::setItemIndex(int index)
{
    buttons_->button(index == 1 ? 1 : 0)->setChecked(true);
}

} // namespace app
