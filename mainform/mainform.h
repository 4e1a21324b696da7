// The main window: three path fields, the two tuning fields, the choice of
// the smallest patch, the progress bar and the buttons. It copies its fields
// into the generator, runs it, and shows what comes back; exceptions are left
// to the application's guard.
#pragma once

#include "anchors.h"
#include "making.h"
#include "progresstext.h"

#include "applyform.h"
#include <quorvel/advanced.h>
#include "recentpaths.h"
#include "resultline.h"
#include "ui_mainform.h"

#include <QElapsedTimer>

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QFileDialog;

class TMainform : public QWidget, public Ui::TMainform {
    Q_OBJECT

public:
    explicit TMainform(QWidget* parent = nullptr);

    ::quorvel::Tquorvel quorvel;
    QFileDialog* filedlg;

    void FormShow();
    void makeClick();
    void Button4Click();
    void Button1Click();
    void Button3Click();
    void Button2Click();
    void folder1Click();
    void folder3Click();
    void exitClick();
    void quorvelprogress(double progress);
    void applywindowClick();
    void bestClick(bool checked);
    void stopClick();

    // The apply window, once opened.
    std::unique_ptr<TApplyform> applyform;

    bool Running() const { return running_; }

    // Asked before make replaces a file that is not a patch archive, and
    // before compress replaces any file; true to go on. A question box whose
    // default keeps the file; tests answer it themselves.
    std::function<bool(const QString& path)> confirmReplace;
    // What confirmReplace asks by default, for the run about to start.
    QString Question() const { return question_; }
    // Asked when the window is closed while a run goes on; true stops the
    // run and closes.
    std::function<bool()> confirmStop;

    ResultLine* result; // owned by the result line

    // The share of the bar that the stream takes in a "make"; packing fills the rest.

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Browse(QLineEdit* field, bool folder = false);
    void StartRun();
    bool MayReplace(const QString& path, bool patchArchivesToo, const QString& question);
    QString question_;
    // Refuses a run with a field it needs empty, naming the field.
    void CheckFilled(bool compress) const;
    void ScaleToFont();
    void ConnectRun();
    void ConnectButtons();
    void ShowStage(const QString& stage, double fraction);
    void SetInputsEnabled(bool enabled);
    void ShowWritten(const QString& archive, const QString& of, making::Written words = {});
    bool Stopped(const QString& target);
    void DropTrailingLineBreak(QLineEdit* field);

    // Set while make or compress runs: a second run is not started, and a
    // close waits for the run to end.
    bool running_ = false;
    bool closeRequested_ = false;
    std::atomic<bool> stopRequested_{false};
    void RequestStop();
    QString confirmedPath_;
    std::vector<RecentPaths> recent_; // of Old, New and Patch, in that order
    int shownPercent_ = -1; // what the bar was last told, by the run's thread
    QString shownText_;
    ProgressItem item_; // a folder's file being made, set on the run's thread
    QElapsedTimer runTime_;
    double packFrom_ = 0.5; // where packing starts on the bar
    QString lastMessage_;
    std::unique_ptr<Anchors> anchors_;
    friend class RunScope;
};
