#include "tfrmsettings.h"

#include "translations.h"

#include "link/error.h"
#include "link/settings.h"
#include "discovery/discovery.h"
#include "upgrade/httpclient.h"
#include "upgrade/updates.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>

using namespace brennholt;

namespace {

QString userValue(const Setting &setting)
{
    QSettings file(SettingsFiles().constFirst(), QSettings::IniFormat);
    return file.value(QLatin1String(setting.key)).toString();
}

void store(QSettings &file, const Setting &setting, const QString &value)
{
    if (value.isEmpty())
        file.remove(QLatin1String(setting.key));
    else
        file.setValue(QLatin1String(setting.key), value);
}

// The value in force and where it comes from; secret: the value stays out.
QString inForce(const Setting &setting, bool secret)
{
    SettingValue v;
    try {
        v = ReadSetting(setting);
    } catch (const std::exception &e) {
        return TranslatedMessage(e);
    }
    const QString value = v.value.isEmpty() ? TfrmSettings::tr("keiner")
                          : secret          ? TfrmSettings::tr("gesetzt")
                                            : TfrmSettings::tr("„%1“").arg(v.value);
    switch (v.source) {
    case SettingSource::Environment:
        return TfrmSettings::tr("In Kraft: %1, aus der Umgebungsvariablen %2. Sie geht vor: was hier gespeichert "
                                "wird, gilt erst, wenn sie nicht mehr gesetzt ist.")
            .arg(value, QString::fromLatin1(setting.environment));
    case SettingSource::File:
        return TfrmSettings::tr("In Kraft: %1, aus %2.").arg(value, QDir::toNativeSeparators(v.file));
    case SettingSource::Default:
        return TfrmSettings::tr("In Kraft: %1, eingebaut.").arg(value);
    }
    return {};
}

QLabel *inForceLabel(QWidget *owner, const char *name, const Setting &setting, bool secret)
{
    auto *label = new QLabel(inForce(setting, secret), owner);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

} // namespace

TfrmSettings::TfrmSettings(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(tr("Einstellungen"));
    auto *form = new QFormLayout(this);
    edtUpdateServiceBase = new QLineEdit(userValue(UpdateServiceBaseSetting), this);
    edtUpdateServiceBase->setObjectName(QStringLiteral("edtUpdateServiceBase"));
    edtUpdateServiceBase->setPlaceholderText(QStringLiteral("https://.../"));
    edtUpdateServiceBase->setMinimumWidth(320);
    edtExtraCaCerts = new QLineEdit(userValue(ExtraCaCertsSetting), this);
    edtExtraCaCerts->setObjectName(QStringLiteral("edtExtraCaCerts"));
    // Sent with every search but kept out of every log: not shown as typed.
    edtDiscoverySearchCode = new QLineEdit(userValue(DiscoverySearchCodeSetting), this);
    edtDiscoverySearchCode->setObjectName(QStringLiteral("edtDiscoverySearchCode"));
    edtDiscoverySearchCode->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    lblUpdateServiceBaseInForce = inForceLabel(this, "lblUpdateServiceBaseInForce", UpdateServiceBaseSetting, false);
    lblExtraCaCertsInForce = inForceLabel(this, "lblExtraCaCertsInForce", ExtraCaCertsSetting, false);
    lblDiscoverySearchCodeInForce = inForceLabel(this, "lblDiscoverySearchCodeInForce", DiscoverySearchCodeSetting, true);
    form->addRow(tr("Update-Dienst:"), edtUpdateServiceBase);
    form->addRow(QString(), lblUpdateServiceBaseInForce);
    form->addRow(tr("Weitere CA-Zertifikate (PEM):"), edtExtraCaCerts);
    form->addRow(QString(), lblExtraCaCertsInForce);
    form->addRow(tr("Suchcode:"), edtDiscoverySearchCode);
    form->addRow(QString(), lblDiscoverySearchCodeInForce);
    auto *where = new QLabel(tr("Gespeichert in %1").arg(QDir::toNativeSeparators(ShownUserSettingsFile())), this);
    where->setWordWrap(true);
    form->addRow(where);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmSettings::reject);
    form->addRow(buttons);
}

bool TfrmSettings::save()
{
    const QString base = edtUpdateServiceBase->text().trimmed();
    const QString certs = edtExtraCaCerts->text().trimmed();
    const QString code = edtDiscoverySearchCode->text();
    // The program's own rules, before anything is written.
    QString problem;
    try {
        if (!base.isEmpty())
            CheckedServiceBase(base);
    } catch (const std::exception &e) {
        problem = tr("Die Adresse des Update-Dienstes ist nicht verwendbar: %1").arg(TranslatedMessage(e));
    }
    try {
        if (problem.isEmpty() && !certs.isEmpty())
            HttpClient::ReadExtraCaCertificates(certs);
    } catch (const std::exception &e) {
        problem = tr("Die Zertifikatsdatei ist nicht verwendbar: %1").arg(TranslatedMessage(e));
    }
    if (problem.isEmpty() && !code.isEmpty() && !UsableSearchCode(code))
        problem = tr("Der Suchcode muss aus sechs druckbaren Zeichen bestehen.");
    if (problem.isEmpty()) {
        QSettings file(SettingsFiles().constFirst(), QSettings::IniFormat);
        store(file, UpdateServiceBaseSetting, base);
        store(file, ExtraCaCertsSetting, certs);
        store(file, DiscoverySearchCodeSetting, code);
        file.sync();
        if (file.status() != QSettings::NoError)
            problem = tr("%1 kann nicht geschrieben werden.").arg(QDir::toNativeSeparators(file.fileName()));
    }
    if (problem.isEmpty())
        return true;
    QMessageBox::critical(this, windowTitle(), problem);
    return false;
}

void TfrmSettings::accept()
{
    if (save())
        QDialog::accept();
}
