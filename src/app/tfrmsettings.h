#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

// The three settings a user of the window may need to set: the update
// service's address, a file of extra CA certificates and the gateway search
// code. Each edit holds what the user's settings file holds; below it the
// value in force and where it comes from (built in, a settings file, or an
// environment variable, which overrides what would be saved). A value is
// checked by the program's own rules before it is written.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget *owner);

    QLineEdit *edtUpdateServiceBase = nullptr;
    QLineEdit *edtExtraCaCerts = nullptr;
    QLineEdit *edtDiscoverySearchCode = nullptr;
    QLabel *lblUpdateServiceBaseInForce = nullptr;
    QLabel *lblExtraCaCertsInForce = nullptr;
    QLabel *lblDiscoverySearchCodeInForce = nullptr;

    // Checks and writes; false, with the reason in a box, when a value is unusable.
    bool save();

protected:
    void accept() override;
};
