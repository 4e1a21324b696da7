// The apply window, for people who receive a patch: old file, patch and new
// file, "apply" and "verify", with the main window's progress and result line
// and the command line's refusals. Exceptions are left to the application's
// guard, as in the main window.
#pragma once

#include "patching.h"

#include "anchors.h"
#include "progresstext.h"

#include <memory>

#include "recentpaths.h"
#include "resultline.h"
#include "ui_applyform.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class TApplyform : public QWidget, public Ui::TApplyform {
    Q_OBJECT

public:
    explicit TApplyform(QWidget* parent = nullptr);

    void applyClick();
    void verifyClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void folder1Click();
    void folder3Click();
    void contentsClick();
    void publickeyEdited(const QString& text);
    void stopClick();
    void oldfileChanged(const QString& text);

    bool Running() const { return running_; }
    // A patch given by the file manager or dropped on the window.
    void OpenPatch(const QString& path);

    // Asked before apply replaces an existing new file, and when the window
    // is closed during a run (true stops it); question boxes by default.
    std::function<bool(const QString& path)> confirmReplace;
    std::function<bool()> confirmStop;
    // An in-place apply that would replace files the user changed: go on?
    std::function<bool(const QString& refusal)> confirmChanged;

    ResultLine* result; // owned by the result line
    QPointer<QDialog> contentsform_; // the last "contents…" window, while it is open

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    template <typename Body>
    void Run(const QString& stage, const Body& body);
    void Progress(double fraction);
    void Browse(QLineEdit* field, bool folder = false, const QString& filter = QString());
    patching::Fields Fields() const;
    std::string Path(const QLineEdit* field) const;
    void CheckFilled() const;
    std::vector<std::string> TrustedKeys() const;
    QString SignatureWords(const std::string& signer) const;

    bool running_ = false;
    bool closeRequested_ = false;
    std::atomic<bool> stopRequested_{false};
    void RequestStop();
    QString proposed_; // the New file name last proposed
    std::vector<RecentPaths> recent_; // of Old, Patch and New
    QWidget* ranFrom_ = nullptr; // the button of the run, for the focus after it
    int shownPercent_ = -1; // what the bar was last told, by the run's thread
    QString shownText_, stage_;
    ProgressItem item_; // a folder's file being rebuilt, set on the run's thread
    QElapsedTimer runTime_;
    QString applied_, appliedPatch_; // the last folder apply's changes, and its patch
    std::unique_ptr<Anchors> anchors_;
};
