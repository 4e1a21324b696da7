#include "mainform.h"

#include "application.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr QPoint kStoredPlace(123, 157);
// The stored geometry is laid out for a font 13 pixels high.
constexpr double kStoredTextHeight = 13.0;
// How often a run lets the window repaint and take input.
constexpr int kEventIntervalMs = 40;

} // namespace

// Marks a run for its whole length, however it ends.
class RunScope {
public:
    explicit RunScope(TMainform& form) : form_(form)
    {
        form_.running_ = true;
        form_.sinceEvents_.start();
    }
    ~RunScope()
    {
        form_.running_ = false;
        if (form_.closeRequested_)
            QTimer::singleShot(0, &form_, &QWidget::close);
    }

private:
    TMainform& form_;
};

TMainform::TMainform(QWidget* parent) : QWidget(parent), filedlg(new QFileDialog(this))
{
    setupUi(this);
    move(kStoredPlace);
    ScaleToFont();

    // The dialog keeps no title, filter or folder of its own; a name that does
    // not exist yet (a new archive) can be typed and confirmed. Qt's own dialog
    // is used since the native one refuses names that do not exist.
    filedlg->setFileMode(QFileDialog::AnyFile);
    filedlg->setAcceptMode(QFileDialog::AcceptOpen);
    filedlg->setOption(QFileDialog::DontUseNativeDialog);
    filedlg->setOption(QFileDialog::DontConfirmOverwrite);
    filedlg->setWindowTitle(QString());

    quorvel.PatchFile = "patch.ptc";
    quorvel.scanspeed = 4;
    quorvel.onprogress = [this](double progress) { quorvelprogress(progress); };
    quorvel.onpackprogress = [this](double) { KeepResponsive(); };
    quorvel.onmessage = [](const std::string& message) { App()->ShowMessage(QString::fromLocal8Bit(message.c_str())); };

    // Queued, so that a handler runs from the event loop and not from inside
    // the button's own mouse handling: Qt's widget code is built without
    // exception support, and an exception unwinding through it would skip its
    // clean-up on the way to the application's guard.
    connect(make, &QPushButton::clicked, this, &TMainform::makeClick, Qt::QueuedConnection);
    connect(Button4, &QPushButton::clicked, this, &TMainform::Button4Click, Qt::QueuedConnection);
    connect(Button1, &QPushButton::clicked, this, &TMainform::Button1Click, Qt::QueuedConnection);
    connect(Button3, &QPushButton::clicked, this, &TMainform::Button3Click, Qt::QueuedConnection);
    connect(Button2, &QPushButton::clicked, this, &TMainform::Button2Click, Qt::QueuedConnection);
    connect(exit, &QPushButton::clicked, this, &TMainform::exitClick, Qt::QueuedConnection);
    confirmReplace = [this](const QString& path) {
        return QMessageBox::question(this, App()->Title(),
                                     tr("%1 exists and is not a ZIP archive. Replace it?").arg(path),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    oldfile->setFocus();
}

// Scales the stored layout by the font's text height, then widens captions
// that would still be clipped.
void TMainform::ScaleToFont()
{
    const double scale = QFontMetrics(font()).height() / kStoredTextHeight;
    auto scaled = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == filedlg)
            continue;
        const QRect r = w->geometry();
        w->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
        if (auto* label = qobject_cast<QLabel*>(w))
            label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 8;
            button->resize(std::max(button->width(), needed), button->height());
        }
    }
    resize(scaled(width()), scaled(height()));
}

void TMainform::showEvent(QShowEvent* event)
{
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

void TMainform::closeEvent(QCloseEvent* event)
{
    if (running_) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TMainform::FormShow()
{
    buffsize->setValue(quorvel.BufferSize);
    patchfile->setText(QString::fromLocal8Bit(quorvel.PatchFile.c_str()));
    scanspeed->setValue(quorvel.scanspeed);
}

// The bar at 0 and shown; the two paths into the generator, exactly as typed.
void TMainform::StartRun()
{
    ProgressBar->setValue(0);
    ProgressBar->show();
    quorvel.OldFile = oldfile->text().toLocal8Bit().toStdString();
    quorvel.NewFile = newfile->text().toLocal8Bit().toStdString();
}

// A file that is not an archive is replaced only when the user says so.
bool TMainform::MayReplace(const QString& path)
{
    const QFileInfo target(path);
    if (!target.isFile() || ::quorvel::IsZipArchive(path.toLocal8Bit().toStdString()))
        return true;
    return confirmReplace(path);
}

void TMainform::makeClick()
{
    if (running_ || !MayReplace(patchfile->text()))
        return;
    RunScope run(*this);
    StartRun();
    quorvel.PatchFile = patchfile->text().toLocal8Bit().toStdString();
    quorvel.BufferSize = buffsize->Value();
    quorvel.scanspeed = scanspeed->Value();
    quorvel.MakePatch();
    ProgressBar->hide();
}

void TMainform::Button4Click()
{
    if (running_ || !MayReplace(newfile->text()))
        return;
    RunScope run(*this);
    StartRun();
    quorvel.Compress();
    ProgressBar->hide();
}

void TMainform::quorvelprogress(double progress)
{
    ProgressBar->setValue(static_cast<int>(progress * 100));
    KeepResponsive();
}

// Runs on the window's thread; now and then it lets the window repaint and
// take input, which the running flag keeps from starting a second run.
void TMainform::KeepResponsive()
{
    if (sinceEvents_.isValid() && sinceEvents_.elapsed() < kEventIntervalMs)
        return;
    QCoreApplication::processEvents();
    // Clicks taken just now reach their handlers while the run still stands.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    sinceEvents_.restart();
}

void TMainform::Browse(QLineEdit* field)
{
    if (!confirmedPath_.isEmpty())
        filedlg->selectFile(confirmedPath_);
    if (filedlg->exec() != QDialog::Accepted || filedlg->selectedFiles().isEmpty())
        return;
    confirmedPath_ = filedlg->selectedFiles().first();
    field->setText(confirmedPath_);
}

void TMainform::Button1Click() { Browse(oldfile); }
void TMainform::Button3Click() { Browse(newfile); }
void TMainform::Button2Click() { Browse(patchfile); }

void TMainform::exitClick() { close(); }
