// What a patch holds (the command line's info lines), and after a folder
// apply what it changed, in a window of its own that the user can read,
// search and copy before deciding to apply.
#pragma once

#include "anchors.h"
#include "ui_contentsform.h"

#include <QDialog>
#include <QStringList>

#include <memory>

class TContentsform : public QDialog, public Ui::TContentsform {
    Q_OBJECT

public:
    TContentsform(QWidget* parent, const QString& title, const QStringList& text);

    void copyClick();
    void closeClick();
    // Finds the search field's text after the cursor (from the top again at
    // the end), selects it and says whether there is any.
    void Find(bool next);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Anchors> anchors_;
};
