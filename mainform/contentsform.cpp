#include "contentsform.h"

#include <QClipboard>
#include <QGuiApplication>

TContentsform::TContentsform(QWidget* parent, const QString& title, const QStringList& text) : QDialog(parent)
{
    setupUi(this);
    anchors_ = std::make_unique<Anchors>(this);
    setWindowTitle(title);
    lines->setPlainText(text.join('\n'));
    connect(copy, &QPushButton::clicked, this, &TContentsform::copyClick);
    connect(closeform, &QPushButton::clicked, this, &TContentsform::closeClick);
    closeform->setFocus();
}

void TContentsform::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (anchors_)
        anchors_->Follow();
}

void TContentsform::copyClick() { QGuiApplication::clipboard()->setText(lines->toPlainText()); }

void TContentsform::closeClick() { accept(); }
