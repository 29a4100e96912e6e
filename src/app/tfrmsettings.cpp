#include "tfrmsettings.h"

#include "translations.h"

#include "link/error.h"
#include "link/settings.h"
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
    form->addRow(tr("Update-Dienst:"), edtUpdateServiceBase);
    form->addRow(tr("Weitere CA-Zertifikate (PEM):"), edtExtraCaCerts);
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
    QString problem;
    if (!base.isEmpty()) {
        try {
            CheckedServiceBase(base);
        } catch (const std::exception &e) {
            problem = tr("Die Adresse des Update-Dienstes ist nicht verwendbar: %1").arg(TranslatedMessage(e));
        }
    }
    if (problem.isEmpty() && !certs.isEmpty() && !QFileInfo(certs).isFile())
        problem = tr("Die Zertifikatsdatei %1 gibt es nicht.").arg(QDir::toNativeSeparators(certs));
    if (problem.isEmpty()) {
        QSettings file(SettingsFiles().constFirst(), QSettings::IniFormat);
        store(file, UpdateServiceBaseSetting, base);
        store(file, ExtraCaCertsSetting, certs);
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
