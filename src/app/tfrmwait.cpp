#include "tfrmwait.h"

#include "ui_tfrmwait.h"

#include <QLabel>

TfrmWait::TfrmWait(QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(new Ui::TfrmWait)
{
    ui->setupUi(this);
    setFixedSize(283, 64);
    setModal(false);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmWait::btnCancelClick);
}

TfrmWait::~TfrmWait()
{
    delete ui;
}

void TfrmWait::showReason(const QString &text)
{
    if (text == reason())
        return;
    if (!lblReason) {
        lblReason = new QLabel(this);
        lblReason->setObjectName(QStringLiteral("lblReason"));
        lblReason->setWordWrap(true);
        lblReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    lblReason->setText(text);
    lblReason->setVisible(!text.isEmpty());
    // The given layout stays as it is; the reason goes below it, as wide as it.
    const int width = 283 - 2 * 16;
    const int height = text.isEmpty() ? 0 : lblReason->heightForWidth(width);
    lblReason->setGeometry(16, 56, width, height);
    setFixedSize(283, text.isEmpty() ? 64 : 56 + height + 12);
}

QString TfrmWait::reason() const
{
    return lblReason ? lblReason->text() : QString();
}

void TfrmWait::btnCancelClick()
{
    // The dialog stays; the retry loop sees the flag after the current attempt.
    fAbort = true;
}
