#include "mainform.h"

#include "application.h"
#include "offthread.h"

#include "making.h"

#include <quorvel/advanced.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QMimeData>
#include <QSettings>
#include <QFileDialog>
#include <QToolButton>
#include <QStyle>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>

#include <tuple>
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
// Where the file dialog's folder is remembered.
constexpr const char* kFolderKey = "dialog/folder";
constexpr const char* kBestKey = "make/best";
constexpr const char* kDiffKindKey = "make/diffkind";
constexpr const char* kSelfApplyingKey = "make/selfapplying";

// The applier a self-applying patch starts with: beside this program, where
// the programs are installed, or where the build put it.
std::string Applier()
{
    std::vector<std::string> places{(QCoreApplication::applicationDirPath() + "/quorvel-applier").toStdString()};
    for (const char* place : {QUORVEL_LINUX_APPLIERS})
        places.push_back(place);
    return quorvel::FindApplier("linux", places);
}

} // namespace

// Marks a run for its whole length, however it ends. It is seen the moment
// it starts: fields greyed, "stop" and the bar at its first stage shown and
// painted before any file is read; the bar goes when the run ends, however.
class RunScope {
public:
    RunScope(TMainform& form, const QString& stage) : form_(form)
    {
        form_.running_ = true;
        form_.stopRequested_ = false;
        form_.shownPercent_ = -1;
        form_.item_ = {};
        form_.runTime_.start();
        form_.lastMessage_.clear();
        form_.result->Clear();
        form_.SetInputsEnabled(false);
        form_.stop->show();
        form_.stop->setEnabled(true);
        form_.ProgressBar->setValue(0);
        form_.ProgressBar->setFormat(QStringLiteral("%p% ") + stage);
        form_.ProgressBar->show();
        form_.repaint();
    }
    ~RunScope()
    {
        form_.running_ = false;
        form_.ProgressBar->hide();
        form_.stop->hide();
        form_.SetInputsEnabled(true);
        // Back on "make", not on the next control ("exit"), which an Enter would press.
        form_.make->setFocus();
        if (form_.closeRequested_)
            QTimer::singleShot(0, &form_, &QWidget::close);
    }

private:
    TMainform& form_;
};

TMainform::TMainform(QWidget* parent) : QWidget(parent), filedlg(new QFileDialog(this))
{
    setupUi(this);
    result = new ResultLine(resultline, showfolder);
    AddHelp(help);
    move(kStoredPlace);
    ScaleToFont();
    // Smaller, it would hide "make" and "exit"; wider or taller, the fields and the result line grow.
    anchors_ = std::make_unique<Anchors>(this);

    // The dialog keeps no title, filter or folder of its own; a name that does
    // not exist yet (a new archive) can be typed and confirmed. Qt's own dialog
    // is used since the native one refuses names that do not exist.
    filedlg->setFileMode(QFileDialog::AnyFile);
    filedlg->setAcceptMode(QFileDialog::AcceptOpen);
    filedlg->setOption(QFileDialog::DontUseNativeDialog);
    filedlg->setOption(QFileDialog::DontConfirmOverwrite);
    filedlg->setWindowTitle(QString());

    // The labels say "folder" while a field names one (two folders make a folder patch).
    for (const auto& [field, label, word] : {std::tuple{oldfile, Label1, tr("Old")}, std::tuple{newfile, Label2, tr("New")}})
        connect(field, &QLineEdit::textChanged, this, [label, word](const QString& text) {
            label->setText(QFileInfo(text).isDir() ? tr("%1 folder").arg(word) : tr("%1 file").arg(word));
            label->adjustSize();
        });
    recent_.emplace_back(oldfile, QStringLiteral("old"));
    recent_.emplace_back(newfile, QStringLiteral("new"));
    recent_.emplace_back(patchfile, QStringLiteral("patch"));
    ConnectRun();

    // Files dropped from a file manager fill the field they land on, or Old, then New.
    setAcceptDrops(true);
    for (QLineEdit* field : {oldfile, newfile, patchfile}) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this, field] { DropTrailingLineBreak(field); });
    }

    ConnectButtons();
    confirmReplace = [this](const QString&) { return App()->Ask(this, question_); };
    confirmStop = [this] { return App()->Ask(this, QString::fromStdString(making::StopAndCloseQuestion())); };
    oldfile->setFocus();
}

// The run's reports, each taken to the window.
void TMainform::ConnectRun()
{
    quorvel.PatchFile = "patch.ptc";
    quorvel.scanspeed = 4;
    quorvel.onprogress = [this](double progress) { quorvelprogress(progress); };
    quorvel.onitem = [this](const std::string& path, std::size_t done, std::size_t total) {
        item_ = {QString::fromLocal8Bit(path.c_str()), done, total};
    };
    quorvel.onpackprogress = [this](double fraction) {
        item_ = {}; // the files were the making's
        ShowStage(tr("packing"), packFrom_ + fraction * (1 - packFrom_));
    };
    // From the run's thread: the box is the window's, and the run waits for it.
    quorvel.onmessage = [this](const std::string& message) {
        offthread::Ask(this, [this, &message] {
            lastMessage_ = QString::fromLocal8Bit(message.c_str());
            App()->ShowMessage(lastMessage_);
        });
    };
}

void TMainform::ConnectButtons()
{
    // Queued, so that a handler runs from the event loop and not from inside
    // the button's own mouse handling: Qt's widget code is built without
    // exception support, and an exception unwinding through it would skip its
    // clean-up on the way to the application's guard.
    connect(make, &QPushButton::clicked, this, &TMainform::makeClick, Qt::QueuedConnection);
    connect(Button4, &QPushButton::clicked, this, &TMainform::Button4Click, Qt::QueuedConnection);
    connect(Button1, &QPushButton::clicked, this, &TMainform::Button1Click, Qt::QueuedConnection);
    // A right-click on "..." of Old or New chooses a folder.
    connect(Button1, &QWidget::customContextMenuRequested, this, [this] { Browse(oldfile, true); },
            Qt::QueuedConnection);
    connect(Button3, &QWidget::customContextMenuRequested, this, [this] { Browse(newfile, true); },
            Qt::QueuedConnection);
    connect(Button3, &QPushButton::clicked, this, &TMainform::Button3Click, Qt::QueuedConnection);
    // The folder buttons beside them say the same plainly.
    for (QToolButton* button : {folder1, folder3})
        button->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    connect(folder1, &QToolButton::clicked, this, &TMainform::folder1Click, Qt::QueuedConnection);
    connect(folder3, &QToolButton::clicked, this, &TMainform::folder3Click, Qt::QueuedConnection);
    connect(Button2, &QPushButton::clicked, this, &TMainform::Button2Click, Qt::QueuedConnection);
    connect(exit, &QPushButton::clicked, this, &TMainform::exitClick, Qt::QueuedConnection);
    connect(applywindow, &QPushButton::clicked, this, &TMainform::applywindowClick, Qt::QueuedConnection);
    connect(best, &QCheckBox::toggled, this, &TMainform::bestClick);
    // The two boxes come back as they were left.
    for (const auto& [box, key] : {std::pair{best, kBestKey}, std::pair{diffkind, kDiffKindKey},
                                   std::pair{selfapplying, kSelfApplyingKey}}) {
        box->setChecked(QSettings().value(key, false).toBool());
        connect(box, &QCheckBox::toggled, this, [key = key](bool checked) { QSettings().setValue(key, checked); });
    }
    // Not queued: the click is taken while the run goes on, from inside it.
    connect(stop, &QPushButton::clicked, this, &TMainform::stopClick);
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
        if (auto* box = qobject_cast<QCheckBox*>(w))
            box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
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
    KeepOnScreen(this);
}

void TMainform::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (anchors_)
        anchors_->Follow();
}

// While a run goes on, closing offers to stop it; the window closes once
// the run has ended.
void TMainform::closeEvent(QCloseEvent* event)
{
    if (running_) {
        event->ignore();
        if (!closeRequested_ && confirmStop()) {
            closeRequested_ = true;
            RequestStop();
        }
        return;
    }
    QWidget::closeEvent(event);
}

void TMainform::stopClick()
{
    if (running_)
        RequestStop();
}

// The run ends at its next look at the stop; the bar says so at once.
void TMainform::RequestStop()
{
    stopRequested_ = true;
    ProgressBar->setFormat(QString::fromStdString(making::StoppingWords()));
}

void TMainform::FormShow()
{
    buffsize->setValue(quorvel.BufferSize);
    patchfile->setText(QString::fromLocal8Bit(quorvel.PatchFile.c_str()));
    scanspeed->setValue(quorvel.scanspeed);
    // The paths of the last run come back after a restart.
    for (RecentPaths& recent : recent_)
        recent.Restore();
}

// The two paths into the generator, exactly as typed.
void TMainform::StartRun()
{
    quorvel.OldFile = oldfile->text().toLocal8Bit().toStdString();
    quorvel.NewFile = newfile->text().toLocal8Bit().toStdString();
}

// An existing file is replaced only when the user says so, but for a patch
// archive (a ZIP whose only member is the patch stream) at make's target.
bool TMainform::MayReplace(const QString& path, bool patchArchivesToo, const QString& question)
{
    const QFileInfo target(path);
    if (!target.isFile() || (patchArchivesToo && ::quorvel::IsPatchArchive(path.toLocal8Bit().toStdString())))
        return true;
    question_ = question;
    return confirmReplace(path);
}

void TMainform::CheckFilled(bool compress) const
{
    const making::Fields fields{oldfile->text().toStdString(), newfile->text().toStdString(),
                                patchfile->text().toStdString()};
    if (const auto refusal = making::EmptyFieldRefusal(compress ? making::Run::Compress : making::Run::Make, fields))
        throw quorvel::PatchError(*refusal);
}

void TMainform::makeClick()
{
    if (running_)
        return;
    result->Clear();
    CheckFilled(false);
    const std::string applier = selfapplying->isChecked() ? Applier() : std::string();
    // A "No" leaves no earlier run's words on the result line.
    if (!MayReplace(patchfile->text(), true,
                    QString::fromStdString(making::ReplaceWithPatchQuestion(patchfile->text().toStdString()))))
        return result->Clear();
    RunScope run(*this, tr("making"));
    StartRun();
    packFrom_ = quorvel::StreamShareOf(quorvel.OldFile, quorvel.NewFile,
                                       diffkind->isChecked() ? quorvel::PatchFormat::Diff : quorvel::PatchFormat::Default);
    quorvel.PatchFile = patchfile->text().toLocal8Bit().toStdString();
    quorvel.BufferSize = buffsize->Value();
    quorvel.scanspeed = scanspeed->Value();
    quorvel.best = best->isChecked();
    quorvel.format = diffkind->isChecked() ? quorvel::PatchFormat::Diff : quorvel::PatchFormat::Default;
    bool written = false;
    try {
        offthread::Run([&] {
            written = applier.empty() ? quorvel.MakePatch() : quorvel::MakeSelfApplying(quorvel, applier);
        });
    } catch (const std::exception& e) {
        if (Stopped(patchfile->text()))
            return;
        // The same words as the box the application's guard shows.
        result->Show(TApplication::ErrorText(QString::fromLocal8Bit(e.what())));
        throw;
    }
    if (!written)
        return result->Show(lastMessage_);
    // The diff kind taken though its box is unchecked: said, not silent.
    making::Written more;
    more.diffAnyway = !diffkind->isChecked() && !QFileInfo(oldfile->text()).isDir() &&
                      quorvel.Stats().format == quorvel::PatchFormat::Diff;
    more.selfApplying = !applier.empty();
    more.programName = QFileInfo(patchfile->text()).fileName().toStdString();
    ShowWritten(patchfile->text(), newfile->text(), more);
    for (RecentPaths& recent : recent_)
        recent.Remember();
}

// After a run that ended because "stop" was pressed: says so, true.
bool TMainform::Stopped(const QString& target)
{
    if (!stopRequested_)
        return false;
    // Nothing was written: what stands there now stood there before, if anything did.
    result->Show(QString::fromStdString(making::StoppedWords(target.toStdString(), QFileInfo::exists(target))));
    return true;
}

void TMainform::Button4Click()
{
    if (running_)
        return;
    result->Clear();
    CheckFilled(true);
    if (!MayReplace(newfile->text(), false,
                    QString::fromStdString(making::ReplaceWithArchiveQuestion(newfile->text().toStdString(),
                                                                              oldfile->text().toStdString()))))
        return result->Clear();
    RunScope run(*this, tr("packing"));
    StartRun();
    packFrom_ = 0;
    bool written = false;
    try {
        offthread::Run([&] { written = quorvel.Compress(); });
    } catch (const std::exception&) {
        if (Stopped(newfile->text()))
            return;
        throw;
    }
    if (!written)
        return result->Show(lastMessage_);
    ShowWritten(newfile->text(), oldfile->text());
    recent_[0].Remember(); // compress: the file packed; New holds an archive's name, not a new file
}

// The stream's progress takes the first part of the bar.
void TMainform::quorvelprogress(double progress) { ShowStage(tr("making"), progress * packFrom_); }

// From the run's thread: the bar is set on the window's, when its text
// changes; a stop ends the run here, between two of its steps, and the
// engine leaves every target as it was.
void TMainform::ShowStage(const QString& stage, double fraction)
{
    if (stopRequested_)
        throw ::quorvel::PatchError(tr("stopped").toStdString());
    const int percent = static_cast<int>(fraction * 100);
    const QString text = ProgressText(stage, item_, fraction, runTime_.elapsed());
    if (percent == shownPercent_ && text == shownText_)
        return;
    shownPercent_ = percent;
    shownText_ = text;
    offthread::Post(this, [this, text, percent] {
        if (stopRequested_)
            return; // "stopping…" stays until the run has ended
        ProgressBar->setFormat(text);
        ProgressBar->setValue(percent);
    });
}

// Only "exit" and "stop" stay usable while a run goes on; the fields keep what the run started with.
void TMainform::SetInputsEnabled(bool enabled)
{
    // "apply…" too: it would take the patch still being written.
    for (QWidget* w : std::initializer_list<QWidget*>{oldfile, newfile, patchfile, Button1, Button2, Button3,
                                                      folder1, folder3, Button4, make, best, diffkind, selfapplying,
                                                      applywindow})
        w->setEnabled(enabled);
    for (QWidget* w : std::initializer_list<QWidget*>{buffsize, scanspeed, Label4, Label5})
        w->setEnabled(enabled && !best->isChecked());
}

// The smallest patch uses neither tuning field, so they are greyed while it is chosen.
void TMainform::bestClick(bool checked)
{
    for (QWidget* w : std::initializer_list<QWidget*>{buffsize, scanspeed, Label4, Label5})
        w->setEnabled(!checked);
}

void TMainform::ShowWritten(const QString& archive, const QString& of, making::Written words)
{
    const QFileInfo written(archive), source(of);
    words.archive = QDir::toNativeSeparators(written.absoluteFilePath()).toStdString();
    words.size = GroupedNumber(written.size()).toStdString();
    words.bytes = written.size();
    words.sourceName = source.fileName().toStdString();
    words.sourceIsFolder = source.isDir();
    words.sourceBytes = source.size();
    words.seconds = double(runTime_.elapsed()) / 1000.0;
    result->Show(QString::fromStdString(making::WrittenWords(words)), written.absoluteFilePath());
}

namespace {

// The local files a drop carries (text/uri-list), or nothing.
QStringList LocalFiles(const QMimeData* mime)
{
    QStringList files;
    if (mime == nullptr || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files << QDir::toNativeSeparators(url.toLocalFile());
    return files;
}

} // namespace

void TMainform::dragEnterEvent(QDragEnterEvent* event)
{
    if (!running_ && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainform::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (running_ || files.isEmpty())
        return;
    // One file fills the first empty of Old and New (Old when both are filled); two fill both.
    QLineEdit* first = oldfile->text().isEmpty() || !newfile->text().isEmpty() ? oldfile : newfile;
    first->setText(files[0]);
    if (files.size() > 1 && first == oldfile)
        newfile->setText(files[1]);
    event->acceptProposedAction();
}

bool TMainform::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (field == nullptr || (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove &&
                             event->type() != QEvent::Drop))
        return QWidget::eventFilter(watched, event);
    auto* drag = static_cast<QDropEvent*>(event);
    const QStringList files = LocalFiles(drag->mimeData());
    if (files.isEmpty())
        return QWidget::eventFilter(watched, event); // plain text is the field's own business
    if (event->type() == QEvent::Drop && field->isEnabled())
        field->setText(files[0]);
    drag->acceptProposedAction();
    return true;
}

// A pasted path often brings the line break after it.
void TMainform::DropTrailingLineBreak(QLineEdit* field)
{
    QString text = field->text();
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (text != field->text())
        field->setText(text);
}

// The dialog starts in the folder last used, remembered between starts; the
// path last confirmed stays in its file-name box.
void TMainform::Browse(QLineEdit* field, bool pickFolder)
{
    QSettings settings;
    const QString folder = settings.value(kFolderKey).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        filedlg->setDirectory(folder);
    if (!confirmedPath_.isEmpty())
        filedlg->selectFile(confirmedPath_);
    filedlg->setFileMode(pickFolder ? QFileDialog::Directory : QFileDialog::AnyFile);
    filedlg->setWindowTitle(ChooserTitle(field == oldfile ? tr("old") : field == newfile ? tr("new") : tr("patch"),
                                         pickFolder));
    const bool chosen = filedlg->exec() == QDialog::Accepted && !filedlg->selectedFiles().isEmpty();
    // Enter in the name box can accept the dialog with its completion list
    // still up; the dialog stays (it is reused), and so would the list, over
    // this window.
    for (QCompleter* completer : filedlg->findChildren<QCompleter*>())
        if (completer->popup() != nullptr)
            completer->popup()->hide();
    filedlg->setFileMode(QFileDialog::AnyFile);
    if (!chosen)
        return;
    confirmedPath_ = filedlg->selectedFiles().first();
    settings.setValue(kFolderKey, QFileInfo(confirmedPath_).absolutePath());
    field->setText(confirmedPath_);
}

void TMainform::Button1Click() { Browse(oldfile); }
void TMainform::Button3Click() { Browse(newfile); }
void TMainform::folder1Click() { Browse(oldfile, true); }
void TMainform::folder3Click() { Browse(newfile, true); }
void TMainform::Button2Click() { Browse(patchfile); }

void TMainform::exitClick() { close(); }

// Opens the apply window, with the old file and the patch of this one as
// they are now.
void TMainform::applywindowClick()
{
    if (!applyform)
        applyform = std::make_unique<TApplyform>();
    applyform->oldfile->setText(oldfile->text());
    applyform->OpenPatch(patchfile->text());
    applyform->show();
    applyform->raise();
    applyform->activateWindow();
}
