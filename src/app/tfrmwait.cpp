#include "tfrmwait.h"

#include "ui_tfrmwait.h"

#include <QLabel>

#include <algorithm>

TfrmWait::TfrmWait(QWidget *owner)
    : QDialog(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(new Ui::TfrmWait)
{
    ui->setupUi(this);
    setFixedSize(283, 64);
    // The given 160 px cut the English text and larger fonts: the label takes
    // the room left of the button, on two lines where one is not enough.
    QLabel *label = ui->Label1;
    const int room = ui->btnCancel->x() - 8 - label->x();
    label->setWordWrap(true);
    const int height = std::max(label->height(), label->heightForWidth(room));
    const int middle = ui->btnCancel->geometry().center().y();
    label->setGeometry(label->x(), middle - height / 2, room, height);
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
