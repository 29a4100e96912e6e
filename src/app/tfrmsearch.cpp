#include "tfrmsearch.h"

#include "ui_tfrmsearch.h"

#include <QFont>

TfrmSearch::TfrmSearch(QWidget *parent) : QDialog(parent), ui(new Ui::TfrmSearch)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Designer fonts are in points only; the dialog is laid out for 11 pixels.
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    setFixedSize(288, 62);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmSearch::btnCancelClick);
}

TfrmSearch::~TfrmSearch()
{
    delete ui;
}

void TfrmSearch::btnCancelClick()
{
    close();
}
