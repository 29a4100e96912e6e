#include "tfrmapicaps.h"

#include "controller/catalogue.h"
#include "ui_tfrmapicaps.h"

#include <QListWidgetItem>

using namespace brennholt;

TfrmAPICaps::TfrmAPICaps(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui(new Ui::TfrmAPICaps)
{
    ui->setupUi(this);
    setFixedSize(319, 335);
}

TfrmAPICaps::~TfrmAPICaps()
{
    delete ui;
}

void TfrmAPICaps::AddCapability(int index, bool value)
{
    auto *item = new QListWidgetItem(CapabilityItemText(index));
    // The ticks show what the controller offers; they change nothing, so a click does not move them.
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    item->setSizeHint(QSize(0, 13));
    ui->chkAPICaps->addItem(item);
    // The list is sorted, and every text starts with its unique id: item index - 1 is this one.
    ui->chkAPICaps->item(index - 1)->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}
