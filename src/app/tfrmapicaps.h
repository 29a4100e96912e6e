#pragma once

#include <QDialog>

namespace Ui {
class TfrmAPICaps;
}

// Every Serial API function id with its name, ticked where the controller supports it.
class TfrmAPICaps : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAPICaps(QWidget *owner);
    ~TfrmAPICaps() override;

    void AddCapability(int index, bool value);

    Ui::TfrmAPICaps *ui;
};
