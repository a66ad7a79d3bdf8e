// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"

#include "app/completion.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>
#include <string_view>

namespace app {

namespace {
// QStringView holds the text as char16_t, as the completion's views do.
std::u16string_view u16View(const QString& text)
{
    const QStringView view(text);
    return {view.utf16(), static_cast<std::size_t>(view.size())};
}
} // namespace

CompletingComboBox::CompletingComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    // The list is fixed: pressing Enter never adds the typed text to it, and
    // the completion below replaces Qt's own completer.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &CompletingComboBox::onTextEdited);
    connect(this, qOverload<int>(&QComboBox::activated), this, &CompletingComboBox::onActivated);
    // Qt activates the entry whose text the field holds when the field loses
    // the focus, as it does when the list opens: a pick nobody made, which
    // would send a program change on opening the list. Picks and edits are
    // the only changes here.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    connect(lineEdit(), &QLineEdit::textChanged, this, &CompletingComboBox::updateToolTip);
}

bool CompletingComboBox::textClipped() const
{
    const QLineEdit* edit = lineEdit();
    const QMargins margins = edit->textMargins();
    // A line edit keeps two pixels free on either side of its text.
    const int room = edit->contentsRect().width() - margins.left() - margins.right() - 4;
    return edit->fontMetrics().horizontalAdvance(edit->text()) > room;
}

void CompletingComboBox::updateToolTip()
{
    const QString tip = textClipped() ? lineEdit()->text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

void CompletingComboBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    updateToolTip();
}

void CompletingComboBox::changeEvent(QEvent* event)
{
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The list is a window of its own, which takes no font from the field.
        view()->setFont(font());
        updateToolTip();
    }
}

void CompletingComboBox::showPopup()
{
    QAbstractItemView* list = view();
    const QFontMetrics metrics = list->fontMetrics();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    // The entry's text, the margins a list item keeps on either side of it,
    // the list's frame, and the scroll bar of a list longer than it shows.
    const int itemMargins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1)
        + 2 * style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, list) + 8;
    const int scrollBar = count() > maxVisibleItems() ? list->verticalScrollBar()->sizeHint().width() : 0;
    list->setMinimumWidth(widest + itemMargins + 2 * list->frameWidth() + scrollBar);
    QComboBox::showPopup();
}

void CompletingComboBox::setEntries(const std::vector<std::string_view>& entries)
{
    const QSignalBlocker blocker(this);
    clear();
    entries_.assign(entries.begin(), entries.end());
    entryViews_.assign(entries_.begin(), entries_.end());
    for (const auto& entry : entries_)
        addItem(QString::fromStdString(entry));
    itemIndex_ = -1;
}

void CompletingComboBox::selectEntry(int index)
{
    const QSignalBlocker blocker(this);
    if (index >= 0 && index < count()) {
        setCurrentIndex(index);
        setEditText(itemText(index));
    }
    itemIndex_ = (index >= 0 && index < count()) ? index : -1;
    lastText_ = currentText();
}

void CompletingComboBox::setTextWithoutEntry(const QString& text)
{
    const QSignalBlocker blocker(this);
    setCurrentIndex(-1);
    setEditText(text);
    itemIndex_ = -1;
    lastText_ = text;
}

bool CompletingComboBox::eventFilter(QObject* watched, QEvent* event)
{
    // Just before an edit by key, input method, paste or drop, note the text
    // with the selection taken out: typing over a completed part is typing,
    // but deleting it is deleting.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::Drop: {
        const QLineEdit* edit = lineEdit();
        QString text = edit->text();
        if (edit->hasSelectedText())
            text.remove(edit->selectionStart(), edit->selectedText().size());
        lastText_ = text;
        break;
    }
    default:
        break;
    }
    return QComboBox::eventFilter(watched, event);
}

void CompletingComboBox::onTextEdited(const QString& text)
{
    const QString before = lastText_;
    lastText_ = text;
    if (editInsertsText(u16View(before), u16View(text))) {
        const int found = firstEntryStartingWith(entryViews_, text.toStdString());
        itemIndex_ = found;
        if (found >= 0) {
            // Show the whole entry with the completed part selected, so the
            // next typed character replaces it.
            const QSignalBlocker blocker(this);
            setCurrentIndex(found);
            const QString full = itemText(found);
            lineEdit()->setText(full);
            lineEdit()->setSelection(static_cast<int>(text.size()), static_cast<int>(full.size() - text.size()));
        }
    } else {
        itemIndex_ = -1;
    }
    emit changed();
}

void CompletingComboBox::onActivated(int index)
{
    itemIndex_ = index;
    lastText_ = currentText();
    emit changed();
}

} // namespace app
