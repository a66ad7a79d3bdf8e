// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QComboBox>

#include <string>
#include <string_view>
#include <vector>

namespace app {

// An editable list that completes as the user types: typing selects the first
// entry that begins with the typed text and completes it in the edit field;
// deleting characters leaves no entry selected. changed() follows every pick
// and every edit, never a change made by the program itself.
class CompletingComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CompletingComboBox(QWidget* parent = nullptr);

    void setEntries(const std::vector<std::string_view>& entries);
    // The selected entry, -1 when none is.
    int itemIndex() const { return itemIndex_; }
    // Selects an entry (or none, keeping the text) without raising changed().
    void selectEntry(int index);
    void setTextWithoutEntry(const QString& text);

    // Opens the list as wide as its longest entry, so that every entry shows
    // whole.
    void showPopup() override;
    // Whether the field cuts its text off; it then shows the whole text as
    // its tooltip.
    bool textClipped() const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void onTextEdited(const QString& text);
    void onActivated(int index);
    void updateToolTip();

    std::vector<std::string> entries_;
    std::vector<std::string_view> entryViews_;
    // The text as the user's next edit will find it, less any selected part,
    // which that edit replaces or deletes.
    QString lastText_;
    int itemIndex_ = -1;
};

} // namespace app
