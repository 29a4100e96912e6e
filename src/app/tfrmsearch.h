#pragma once

#include <QDialog>

namespace Ui {
class TfrmSearch;
}

// Shown modally while a gateway search runs; the first new gateway or
// "Abbrechen" closes it. Created once and kept for the whole run.
class TfrmSearch : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSearch(QWidget *parent = nullptr);
    ~TfrmSearch() override;

    void btnCancelClick();

    Ui::TfrmSearch *ui;
};
