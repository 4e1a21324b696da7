// The apply window, for people who receive a patch: old file, patch and new
// file, "apply" and "verify", with the main window's progress and result line
// and the command line's refusals. Exceptions are left to the application's
// guard, as in the main window.
#pragma once

#include "ui_applyform.h"

#include <QElapsedTimer>
#include <QWidget>

class TApplyform : public QWidget, public Ui::TApplyform {
    Q_OBJECT

public:
    explicit TApplyform(QWidget* parent = nullptr);

    void applyClick();
    void verifyClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();

    bool Running() const { return running_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    template <typename Body>
    void Run(const QString& stage, const Body& body);
    void Progress(double fraction);
    void Browse(QLineEdit* field);
    std::string Path(const QLineEdit* field) const;

    bool running_ = false;
    bool closeRequested_ = false;
    QElapsedTimer sinceEvents_, runTime_;
};
