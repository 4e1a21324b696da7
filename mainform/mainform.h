// The main window: three path fields, the two tuning fields, the progress bar
// and the buttons. It copies its fields into the generator, runs it, and shows
// what comes back; exceptions are left to the application's guard.
#pragma once

#include "quorvel.h"
#include "ui_mainform.h"

#include <QElapsedTimer>

#include <functional>
#include <QWidget>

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
    void exitClick();
    void quorvelprogress(double progress);

    bool Running() const { return running_; }

    // Asked before a run replaces a file that is not a ZIP archive; true to
    // go on. A question box by default; tests answer it themselves.
    std::function<bool(const QString& path)> confirmReplace;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Browse(QLineEdit* field);
    void StartRun();
    bool MayReplace(const QString& path);
    void ScaleToFont();
    void KeepResponsive();

    // Set while make or compress runs: a second run is not started, and a
    // close waits for the run to end.
    bool running_ = false;
    bool closeRequested_ = false;
    QString confirmedPath_;
    QElapsedTimer sinceEvents_;
    friend class RunScope;
};
