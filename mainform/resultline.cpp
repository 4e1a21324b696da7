/*
 * Shows the outcome of a run in a label and offers to copy it or to open the folder of what was
 * written. Show keeps the whole text and works out the folder, then Fit derives the label's
 * wrapped rows from that text. Copying and re-fitting start from the kept text, never from the
 * label, whose text has line breaks added. The object is a child of the label and goes with it.
 */
#include "resultline.h"

#include "application.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextLayout>
#include <QUrl>

#include <QWidget>

#include <algorithm>

ResultLine::ResultLine(QLabel* line, QAbstractButton* showFolder) : QObject(line), line_(line), showFolder_(showFolder)
{
    copy = new QAction(tr("copy"), line);
    openFolder = new QAction(tr("open folder"), line);
    // There is no folder before the first Show that names a written file.
    openFolder->setEnabled(false);
    line->addAction(copy);
    line->addAction(openFolder);
    line->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(text_); });
    connect(openFolder, &QAction::triggered, this, [this] {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder_)))
            return;
        // No file manager answers: the path, where the user can paste it.
        QGuiApplication::clipboard()->setText(folder_);
        QMessageBox::information(line_->window(), App()->BoxTitle(),
                                 tr("No program here opens folders. The folder is %1; its path is on the clipboard.")
                                     .arg(folder_));
    });
    // The button goes through the action, so both share one handler and a disabled action ignores
    // the click.
    if (showFolder_ != nullptr)
        connect(showFolder_, &QAbstractButton::clicked, openFolder, &QAction::trigger);
    // Re-fitted when the window is resized.
    line->installEventFilter(this);
}

bool ResultLine::eventFilter(QObject* watched, QEvent* event)
{
    // Only watched, not consumed: the label still gets its own resize event.
    if (watched == line_ && event->type() == QEvent::Resize && !text_.isEmpty())
        Fit();
    return QObject::eventFilter(watched, event);
}

void ResultLine::Show(const QString& text, const QString& written)
{
    text_ = text;
    const QFileInfo file(written);
    // A written file "/out/a.zip" gives "/out", an existing folder "/out/tree" gives itself. A
    // path that does not exist is no folder, so its parent is taken.
    folder_ = written.isEmpty() ? QString() : file.isDir() ? file.absoluteFilePath() : file.absolutePath();
    openFolder->setEnabled(!folder_.isEmpty());
    if (showFolder_ != nullptr)
        showFolder_->setVisible(!folder_.isEmpty());
    Fit();
}

void ResultLine::Fit()
{
    // Wrapped to the line's width, at a space where one falls and else
    // anywhere (a long path); the window grows by the rows the whole text
    // needs beyond the line's.
    QTextLayout layout(text_, line_->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList rows;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        // The floor of 1 keeps the width positive for a label of two pixels or less.
        row.setLineWidth(std::max(1, line_->width() - 2));
        rows << text_.mid(row.textStart(), row.textLength());
    }
    layout.endLayout();
    line_->setText(rows.join(QLatin1Char('\n')));
    line_->setToolTip(text_);
    // Three rows of 16 pixels need 48: a label 20 high makes the window 28 taller. A shorter text
    // does not shrink it again.
    const int needed = int(rows.size()) * QFontMetrics(line_->font()).lineSpacing();
    QWidget* window = line_->window();
    if (needed > line_->height() && window != nullptr && !window->isMaximized() && !window->isFullScreen())
        window->resize(window->width(), window->height() + needed - line_->height());
}
