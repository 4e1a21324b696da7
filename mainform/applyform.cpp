#include "applyform.h"

#include "application.h"
#include "patchapply.h"
#include "patcher_error.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kEventIntervalMs = 40;
constexpr const char* kFolderKey = "dialog/folder";

} // namespace

TApplyform::TApplyform(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Queued, as in the main window: handlers run from the event loop.
    connect(apply, &QPushButton::clicked, this, &TApplyform::applyClick, Qt::QueuedConnection);
    connect(verify, &QPushButton::clicked, this, &TApplyform::verifyClick, Qt::QueuedConnection);
    connect(Button1, &QPushButton::clicked, this, &TApplyform::Button1Click, Qt::QueuedConnection);
    connect(Button2, &QPushButton::clicked, this, &TApplyform::Button2Click, Qt::QueuedConnection);
    connect(Button3, &QPushButton::clicked, this, &TApplyform::Button3Click, Qt::QueuedConnection);
    oldfile->setFocus();
}

std::string TApplyform::Path(const QLineEdit* field) const { return field->text().toLocal8Bit().toStdString(); }

// One run: controls off, the bar from 0, the result line or the failure after.
template <typename Body>
void TApplyform::Run(const QString& stage, const Body& body)
{
    if (running_)
        return;
    running_ = true;
    for (QWidget* w : std::initializer_list<QWidget*>{oldfile, patchfile, newfile, Button1, Button2, Button3, apply,
                                                      verify})
        w->setEnabled(false);
    resultline->clear();
    ProgressBar->setFormat(QStringLiteral("%p% ") + stage);
    ProgressBar->setValue(0);
    ProgressBar->show();
    sinceEvents_.start();
    runTime_.start();
    struct End {
        TApplyform& f;
        ~End()
        {
            f.running_ = false;
            for (QWidget* w : std::initializer_list<QWidget*>{f.oldfile, f.patchfile, f.newfile, f.Button1, f.Button2,
                                                              f.Button3, f.apply, f.verify})
                w->setEnabled(true);
            if (f.closeRequested_)
                QTimer::singleShot(0, &f, &QWidget::close);
        }
    } end{*this};
    try {
        resultline->setText(body());
    } catch (const std::exception& e) {
        resultline->setText(TApplication::ErrorText(QString::fromLocal8Bit(e.what())));
        throw;
    }
    ProgressBar->hide();
}

void TApplyform::applyClick()
{
    Run(tr("applying"), [this] {
        quorvel::ApplyPatch(Path(oldfile), Path(patchfile), Path(newfile), [this](double f) { Progress(f); });
        return tr("Wrote %1: %2 bytes, in %3 s")
            .arg(QFileInfo(newfile->text()).absoluteFilePath())
            .arg(QFileInfo(newfile->text()).size())
            .arg(double(runTime_.elapsed()) / 1000.0, 0, 'f', 2);
    });
}

void TApplyform::verifyClick()
{
    Run(tr("verifying"), [this] {
        const auto difference =
            quorvel::VerifyPatch(Path(oldfile), Path(newfile), Path(patchfile), [this](double f) { Progress(f); });
        if (difference)
            throw quorvel::PatchError(*difference);
        return tr("%1 turns %2 into %3 exactly").arg(patchfile->text(), oldfile->text(), newfile->text());
    });
}

void TApplyform::Progress(double fraction)
{
    ProgressBar->setValue(static_cast<int>(fraction * 100));
    if (sinceEvents_.elapsed() < kEventIntervalMs)
        return;
    QCoreApplication::processEvents();
    sinceEvents_.restart();
}

void TApplyform::closeEvent(QCloseEvent* event)
{
    if (running_) {
        closeRequested_ = true;
        resultline->setText(tr("The run in progress will finish first; the window then closes."));
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TApplyform::Browse(QLineEdit* field)
{
    QSettings settings;
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QString folder = settings.value(kFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    settings.setValue(kFolderKey, QFileInfo(path).absolutePath());
    field->setText(path);
}

void TApplyform::Button1Click() { Browse(oldfile); }
void TApplyform::Button2Click() { Browse(patchfile); }
void TApplyform::Button3Click() { Browse(newfile); }
