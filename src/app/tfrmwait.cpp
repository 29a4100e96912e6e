#include "tfrmwait.h"

#include "ui_tfrmwait.h"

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

void TfrmWait::btnCancelClick()
{
    // The dialog stays; the retry loop sees the flag after the current attempt.
    fAbort = true;
}
