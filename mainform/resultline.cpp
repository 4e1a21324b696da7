#include "resultline.h"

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
#include <QUrl>

#include <algorithm>

ResultLine::ResultLine(QLabel* line) : QObject(line), line_(line)
{
    copy = new QAction(tr("copy"), line);
    openFolder = new QAction(tr("open folder"), line);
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
        QMessageBox::information(line_->window(), QCoreApplication::applicationName(),
                                 tr("No program here opens folders. The folder is %1; its path is on the clipboard.")
                                     .arg(folder_));
    });
    // Re-fitted when the window is resized.
    line->installEventFilter(this);
}

bool ResultLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == line_ && event->type() == QEvent::Resize && !text_.isEmpty())
        Fit();
    return QObject::eventFilter(watched, event);
}

void ResultLine::Show(const QString& text, const QString& written)
{
    text_ = text;
    folder_ = written.isEmpty() ? QString() : QFileInfo(written).absolutePath();
    openFolder->setEnabled(!folder_.isEmpty());
    Fit();
}

void ResultLine::Fit()
{
    const QString& text = text_;
    // As many characters as the line's rows hold, less a margin for where
    // the wrap falls; what does not fit goes from the middle.
    const QFontMetrics metrics(line_->font());
    const int rows = std::max(1, line_->height() / std::max(1, metrics.lineSpacing()));
    const int room = rows * line_->width() - rows * metrics.averageCharWidth() * 4;
    line_->setText(metrics.elidedText(text, Qt::ElideMiddle, std::max(room, line_->width())));
    line_->setToolTip(text);
}
