#include "applyform.h"

#include "making.h"
#include "patching.h"

#include "application.h"
#include "contentsform.h"
#include "offthread.h"

#include <quorvel/advanced.h>

#include <QCloseEvent>
#include <QDateTime>
#include <QStyle>
#include <QToolButton>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QTimer>

#include <optional>
#include <tuple>

namespace {

constexpr const char* kFolderKey = "dialog/folder";
constexpr const char* kPublicKeyKey = "apply/publicKey";

} // namespace

void TApplyform::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    KeepOnScreen(this);
}

void TApplyform::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (anchors_)
        anchors_->Follow();
}

TApplyform::TApplyform(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    result = new ResultLine(resultline, showfolder);
    AddHelp(help);
    anchors_ = std::make_unique<Anchors>(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAcceptDrops(true);
    for (QLineEdit* field : {oldfile, patchfile, newfile, publickey})
        field->installEventFilter(this);
    publickey->setText(QSettings().value(kPublicKeyKey).toString());
    connect(publickey, &QLineEdit::textChanged, this, &TApplyform::publickeyEdited);
    connect(oldfile, &QLineEdit::textChanged, this, &TApplyform::oldfileChanged);
    // The labels say "folder" while a field names one.
    for (const auto& [field, label, word] : {std::tuple{oldfile, Label1, tr("Old")}, std::tuple{newfile, Label3, tr("New")}})
        connect(field, &QLineEdit::textChanged, this, [label, word](const QString& text) {
            label->setText(QFileInfo(text).isDir() ? tr("%1 folder").arg(word) : tr("%1 file").arg(word));
        });
    // The paths of the last apply come back after a restart.
    recent_.emplace_back(oldfile, QStringLiteral("apply-old"));
    recent_.emplace_back(patchfile, QStringLiteral("apply-patch"));
    recent_.emplace_back(newfile, QStringLiteral("apply-new"));
    for (RecentPaths& recent : recent_)
        recent.Restore();
    connect(stop, &QPushButton::clicked, this, &TApplyform::stopClick);
    confirmReplace = [this](const QString& path) {
        return App()->Ask(this, QString::fromStdString(patching::ReplaceQuestion(path.toStdString(),
                                                                                  QFileInfo(path).isDir())));
    };
    confirmStop = [this] { return App()->Ask(this, QString::fromStdString(making::StopAndCloseQuestion())); };
    confirmChanged = [this](const QString& refusal) {
        return App()->Ask(this, QString::fromStdString(patching::ChangedQuestion(refusal.toStdString())));
    };
    // Queued, as in the main window: handlers run from the event loop.
    connect(apply, &QPushButton::clicked, this, &TApplyform::applyClick, Qt::QueuedConnection);
    connect(verify, &QPushButton::clicked, this, &TApplyform::verifyClick, Qt::QueuedConnection);
    connect(Button1, &QPushButton::clicked, this, &TApplyform::Button1Click, Qt::QueuedConnection);
    connect(Button2, &QPushButton::clicked, this, &TApplyform::Button2Click, Qt::QueuedConnection);
    connect(Button3, &QPushButton::clicked, this, &TApplyform::Button3Click, Qt::QueuedConnection);
    connect(Button4, &QPushButton::clicked, this, &TApplyform::Button4Click, Qt::QueuedConnection);
    // A right-click on "..." of Old or New chooses a folder, for folder patches.
    connect(Button1, &QWidget::customContextMenuRequested, this, [this] { Browse(oldfile, true); },
            Qt::QueuedConnection);
    connect(Button3, &QWidget::customContextMenuRequested, this, [this] { Browse(newfile, true); },
            Qt::QueuedConnection);
    for (QToolButton* button : {folder1, folder3})
        button->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    connect(folder1, &QToolButton::clicked, this, &TApplyform::folder1Click, Qt::QueuedConnection);
    connect(folder3, &QToolButton::clicked, this, &TApplyform::folder3Click, Qt::QueuedConnection);
    connect(contents, &QPushButton::clicked, this, &TApplyform::contentsClick, Qt::QueuedConnection);
    oldfile->setFocus();
}

std::string TApplyform::Path(const QLineEdit* field) const { return field->text().toLocal8Bit().toStdString(); }

patching::Fields TApplyform::Fields() const
{
    return {oldfile->text().toStdString(), patchfile->text().toStdString(), newfile->text().toStdString()};
}

// A field left empty is refused before any work, naming it.
void TApplyform::CheckFilled() const
{
    if (const auto refusal = patching::EmptyFieldRefusal(Fields()))
        throw quorvel::PatchError(*refusal);
}

// One run: controls off and "stop" and the bar shown at once, the result
// line or the failure after, the bar gone however it ends.
template <typename Body>
void TApplyform::Run(const QString& stage, const Body& body)
{
    if (running_)
        return;
    running_ = true;
    stopRequested_ = false;
    const std::initializer_list<QWidget*> inputs = {oldfile, patchfile, newfile, publickey, Button1, Button2,
                                                    Button3, Button4, folder1, folder3, apply, verify};
    for (QWidget* w : inputs)
        w->setEnabled(false);
    result->Clear();
    ProgressBar->setFormat(QStringLiteral("%p% ") + stage);
    ProgressBar->setValue(0);
    ProgressBar->show();
    contents->hide(); // "stop" takes its place
    stop->show();
    repaint();
    shownPercent_ = -1;
    stage_ = stage;
    // What a stop says: a target that stood there before is as it was.
    const QString stopped = QString::fromStdString(
        making::StoppedWords(newfile->text().toStdString(), QFileInfo::exists(newfile->text())));
    item_ = {};
    runTime_.start();
    struct End {
        TApplyform& f;
        std::initializer_list<QWidget*> inputs;
        ~End()
        {
            f.running_ = false;
            f.ProgressBar->hide();
            f.stop->hide();
            f.contents->show();
            for (QWidget* w : inputs)
                w->setEnabled(true);
            // Back on the button that ran, not on the next control.
            if (f.ranFrom_ != nullptr)
                f.ranFrom_->setFocus();
            if (f.closeRequested_)
                QTimer::singleShot(0, &f, &QWidget::close);
        }
    } end{*this, inputs};
    try {
        body();
    } catch (const quorvel::PatchError& e) {
        if (e.kind() == quorvel::ErrorKind::UpToDate && !stopRequested_) {
            result->Show(QString::fromLocal8Bit(e.what())); // no failure: nothing to do
            return;
        }
        if (stopRequested_) {
            result->Show(stopped);
            return;
        }
        result->Show(TApplication::ErrorText(QString::fromLocal8Bit(e.what())));
        throw;
    } catch (const std::exception& e) {
        if (stopRequested_) {
            result->Show(stopped);
            return;
        }
        result->Show(TApplication::ErrorText(QString::fromLocal8Bit(e.what())));
        throw;
    }
}

void TApplyform::applyClick()
{
    if (running_)
        return;
    result->Clear(); // a refusal below leaves no earlier run's words
    CheckFilled();
    // An existing file there (the old file itself included) is replaced only when the user says so.
    // Another existing folder is not asked about: the apply takes it only when it is empty.
    const QFileInfo target(newfile->text());
    const bool otherFolder = target.isDir() && target.canonicalFilePath() != QFileInfo(oldfile->text()).canonicalFilePath();
    if (target.exists() && !otherFolder && !confirmReplace(newfile->text()))
        return;
    ranFrom_ = apply;
    Run(tr("applying"), [this] {
        std::string signer, changes;
        const std::string old = Path(oldfile), patch = Path(patchfile), neu = Path(newfile);
        quorvel::ApplyOptions options{[this](double f) { Progress(f); }, TrustedKeys(),
                                      [&](const std::string& id) { signer = id; },
                                      [this](const std::string& path, std::size_t done, std::size_t total) {
                                          item_ = {QString::fromLocal8Bit(path.c_str()), done, total};
                                      },
                                      [&](const std::string& what) { changes = what; }, false};
        const auto run = [&] { offthread::Run([&] { quorvel::ApplyPatch(old, patch, neu, options); }); };
        try {
            run();
        } catch (const quorvel::PatchError& e) {
            // Files the user changed: asked once, nothing written until then.
            if (e.kind() != quorvel::ErrorKind::Changed || stopRequested_)
                throw;
            if (!confirmChanged(QString::fromLocal8Bit(e.what()))) {
                result->Show(QString::fromStdString(patching::NothingWrittenWords(newfile->text().toStdString())));
                return;
            }
            options.replaceChanged = true;
            run();
        }
        for (RecentPaths& recent : recent_)
            recent.Remember();
        const QFileInfo written(newfile->text());
        if (written.isDir()) {
            appliedPatch_ = QFileInfo(patchfile->text()).absoluteFilePath();
            applied_ = QString::fromStdString(patching::AppliedToLine(
                QDir::toNativeSeparators(written.absoluteFilePath()).toStdString(),
                QDateTime::currentDateTime().toString(Qt::ISODate).toStdString(), changes));
        }
        patching::Applied words;
        words.target = QDir::toNativeSeparators(written.absoluteFilePath()).toStdString();
        words.folder = written.isDir();
        words.changes = changes;
        words.size = GroupedNumber(written.size()).toStdString();
        words.seconds = double(runTime_.elapsed()) / 1000.0;
        words.signature = SignatureWords(signer).toStdString();
        result->Show(QString::fromStdString(patching::AppliedWords(words)), written.absoluteFilePath());
    });
}

void TApplyform::verifyClick()
{
    if (running_)
        return;
    result->Clear();
    CheckFilled();
    ranFrom_ = verify;
    Run(tr("verifying"), [this] {
        std::string signer;
        const std::string old = Path(oldfile), patch = Path(patchfile), neu = Path(newfile);
        const quorvel::ApplyOptions options{[this](double f) { Progress(f); }, TrustedKeys(),
                                            [&](const std::string& id) { signer = id; },
                                            [this](const std::string& path, std::size_t done, std::size_t total) {
                                                item_ = {QString::fromLocal8Bit(path.c_str()), done, total};
                                            },
                                            {}, false};
        std::optional<std::string> difference;
        offthread::Run([&] { difference = quorvel::VerifyPatch(old, neu, patch, options); });
        if (difference)
            throw quorvel::PatchError(*difference);
        result->Show(QString::fromStdString(patching::VerifiedWords(Fields(), SignatureWords(signer).toStdString())));
    });
}

std::vector<std::string> TApplyform::TrustedKeys() const
{
    if (publickey->text().isEmpty())
        return {};
    return {Path(publickey)};
}

// What the result line says of the signature: checked, not checked, or none.
QString TApplyform::SignatureWords(const std::string& signer) const
{
    return QString::fromStdString(
        patching::SignatureWords(signer, signer.empty() ? quorvel::SignerOf(Path(patchfile)) : std::nullopt));
}

// The trusted key is remembered as typed, so that every later patch is held to it.
void TApplyform::publickeyEdited(const QString& text) { QSettings().setValue(kPublicKeyKey, text); }

// From the run's thread: the bar is set on the window's when it moves; a
// stop ends the run here, between two of its steps, and the engine leaves
// every target as it was.
void TApplyform::Progress(double fraction)
{
    if (stopRequested_)
        throw quorvel::PatchError(tr("stopped").toStdString());
    const int percent = static_cast<int>(fraction * 100);
    const QString text = ProgressText(stage_, item_, fraction, runTime_.elapsed());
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

void TApplyform::stopClick()
{
    if (running_)
        RequestStop();
}

// The run ends at its next look at the stop; the bar says so at once.
void TApplyform::RequestStop()
{
    stopRequested_ = true;
    ProgressBar->setFormat(QString::fromStdString(making::StoppingWords()));
}

// While a run goes on, closing offers to stop it; the window closes once
// the run has ended.
void TApplyform::closeEvent(QCloseEvent* event)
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

// A proposed name for the new file beside the old one, while New is empty
// or still holds the last proposal.
void TApplyform::oldfileChanged(const QString& text)
{
    if (!newfile->text().isEmpty() && newfile->text() != proposed_)
        return;
    proposed_ = QString::fromStdString(patching::ProposedNew(text.toStdString()));
    newfile->setText(proposed_);
}

// A file dropped on a field replaces its text, as in the main window.
bool TApplyform::eventFilter(QObject* watched, QEvent* event)
{
    auto* field = qobject_cast<QLineEdit*>(watched);
    const QEvent::Type type = event->type();
    if (field == nullptr || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
        return QWidget::eventFilter(watched, event);
    auto* drag = static_cast<QDropEvent*>(event);
    const QMimeData* mime = drag->mimeData();
    if (mime == nullptr || !mime->hasUrls() || mime->urls().isEmpty() || !mime->urls().first().isLocalFile())
        return QWidget::eventFilter(watched, event); // plain text is the field's own business
    if (type == QEvent::Drop && field->isEnabled()) {
        const QString path = QDir::toNativeSeparators(mime->urls().first().toLocalFile());
        if (field == patchfile)
            OpenPatch(path);
        else
            field->setText(path);
    }
    drag->acceptProposedAction();
    return true;
}

// A patch given or dropped sets the fields for what it is: Old stays only
// when it is of the patch's kind (a folder for a folder patch, a file for a
// file's), and New is proposed from Old, never kept from another run.
void TApplyform::OpenPatch(const QString& path)
{
    patchfile->setText(path);
    const quorvel::PatchKind kind = quorvel::PatchKindOf(path.toLocal8Bit().toStdString());
    if (kind != quorvel::PatchKind::None && !oldfile->text().isEmpty() &&
        QFileInfo(oldfile->text()).isDir() != (kind == quorvel::PatchKind::Folder))
        oldfile->clear();
    newfile->clear();
    proposed_.clear();
    oldfileChanged(oldfile->text());
    (oldfile->text().isEmpty() ? oldfile : newfile)->setFocus();
}

namespace {

// A file a drop carries, when it is one local file.
QString DroppedFile(const QMimeData* mime)
{
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().first().isLocalFile())
        return {};
    return QDir::toNativeSeparators(mime->urls().first().toLocalFile());
}

} // namespace

// A file dropped outside the fields: a patch goes to "Patch", anything else
// to the first empty of Old and New.
void TApplyform::dragEnterEvent(QDragEnterEvent* event)
{
    if (!running_ && !DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TApplyform::dropEvent(QDropEvent* event)
{
    const QString file = DroppedFile(event->mimeData());
    if (running_ || file.isEmpty())
        return;
    const std::string path = file.toLocal8Bit().toStdString();
    if (file.endsWith(QStringLiteral(".ptc"), Qt::CaseInsensitive) || quorvel::IsPatchArchive(path))
        OpenPatch(file);
    else
        (oldfile->text().isEmpty() ? oldfile : newfile)->setText(file);
    event->acceptProposedAction();
}

void TApplyform::Browse(QLineEdit* field, bool pickFolder, const QString& filter)
{
    QSettings settings;
    QFileDialog dialog(this);
    dialog.setFileMode(pickFolder ? QFileDialog::Directory : QFileDialog::AnyFile);
    dialog.setWindowTitle(field == publickey ? tr("Choose the public key")
                                             : ChooserTitle(field == oldfile   ? tr("old")
                                                            : field == newfile ? tr("new")
                                                                               : tr("patch"),
                                                            pickFolder));
    if (!filter.isEmpty())
        dialog.setNameFilters({filter, tr("All files (*)")});
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // The field's own folder first (its file chosen), else the folder last used.
    const QFileInfo named(field->text());
    const QString folder = settings.value(kFolderKey).toString();
    if (!field->text().isEmpty() && named.absoluteDir().exists()) {
        dialog.setDirectory(named.absolutePath());
        if (named.isFile())
            dialog.selectFile(named.fileName());
    } else if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        dialog.setDirectory(folder);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    settings.setValue(kFolderKey, QFileInfo(path).absolutePath());
    field->setText(path);
}

// What the patch holds, read off the window's thread (every member is read
// and checked), shown in a window of its own; after a folder apply of this
// patch, what that apply changed comes first.
void TApplyform::contentsClick()
{
    if (running_)
        return;
    result->Clear();
    if (patchfile->text().isEmpty())
        throw quorvel::PatchError(patching::NoPatchToShowRefusal());
    ranFrom_ = contents;
    Run(tr("reading"), [this] {
        const std::string patch = Path(patchfile);
        const std::vector<std::string> keys = TrustedKeys();
        std::vector<std::string> described;
        offthread::Run([&] { described = quorvel::DescribePatch(patch, keys); });
        QStringList text;
        const QString shown = QFileInfo(patchfile->text()).absoluteFilePath();
        if (!applied_.isEmpty() && appliedPatch_ == shown)
            text << applied_ << QString();
        for (const std::string& line : described)
            text << QString::fromLocal8Bit(line.c_str());
        contentsform_ = new TContentsform(this, tr("Quorvel: what %1 holds").arg(patchfile->text()), text);
        contentsform_->setAttribute(Qt::WA_DeleteOnClose);
        contentsform_->show();
        PlaceBeside(contentsform_, this);
    });
}

void TApplyform::folder1Click() { Browse(oldfile, true); }
void TApplyform::folder3Click() { Browse(newfile, true); }

void TApplyform::Button1Click() { Browse(oldfile); }
void TApplyform::Button2Click() { Browse(patchfile, false, tr("Patches (*.ptc)")); }
void TApplyform::Button3Click() { Browse(newfile); }
void TApplyform::Button4Click() { Browse(publickey); }
