#include "tfrmdebug.h"

#include <QFontDatabase>

#include "ui_tfrmdebug.h"

#include "link/transfer.h"

#include <algorithm>

#include <QAction>
#include <QKeyEvent>
#include <QScrollBar>

using namespace brennholt;

TfrmDebug::TfrmDebug(QWidget *parent) : QWidget(parent, Qt::Window), ui(new Ui::TfrmDebug)
{
    ui->setupUi(this);
    ui->seRetries->setRange(-1, MaxRetries);
    ui->seRetries->setValue(DefaultRetries);
    ui->mmDebug->setMaximumBlockCount(MaxLines);
    // Fixed width, so that the hex columns of the frames line up.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : fixed.pointSizeF());
    ui->mmDebug->setFont(fixed);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(50);
    connect(&m_flushTimer, &QTimer::timeout, this, &TfrmDebug::flush);
    // The strip of switches is full: the settings sit in its context menu.
    ui->Panel1->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *settings = new QAction(tr("Einstellungen..."), ui->Panel1);
    settings->setObjectName(QStringLiteral("actSettings"));
    ui->Panel1->addAction(settings);
    connect(settings, &QAction::triggered, this, &TfrmDebug::settingsRequested);
}

void TfrmDebug::keyPressEvent(QKeyEvent *event)
{
    // F12 opened it, so F12 closes it again; Escape as in any dialog.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F12) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

TfrmDebug::~TfrmDebug()
{
    delete ui;
}

void TfrmDebug::ReadBytes(const QByteArray &data)
{
    LogBytes(RxPrefix, data);
}

void TfrmDebug::WriteBytes(const QByteArray &data)
{
    LogBytes(TxPrefix, data);
}

bool TfrmDebug::IsSimulating() const
{
    return ui->chkSimulate->isChecked();
}

void TfrmDebug::LogBytes(const QString &prefix, const QByteArray &data)
{
    addLine(DumpLine(prefix, data));
}

void TfrmDebug::addLine(const QString &line)
{
    m_lines.append(line);
    // At 25001 lines the oldest 5001 go, leaving 20000; an m_shown of 24990 becomes 19989, still
    // marking the same line.
    if (m_lines.size() > MaxLines + MaxLines / 4) {
        // Trimmed in steps, not line by line, so a flood costs no more than it brings.
        const int drop = int(m_lines.size()) - MaxLines;
        m_lines.erase(m_lines.begin(), m_lines.begin() + drop);
        m_shown = std::max(0, m_shown - drop);
    }
    // A running timer is not restarted, or steady traffic would keep postponing the flush.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

LogSink TfrmDebug::sink()
{
    // The sink captures this, so it must not be called after the console is destroyed.
    return [this](const QString &line) { addLine(line); };
}

void TfrmDebug::flush()
{
    if (m_shown >= m_lines.size())
        return;
    QScrollBar *bar = ui->mmDebug->verticalScrollBar();
    // Read before appending, which moves the maximum; a reader who has scrolled up is left in
    // place.
    const bool atEnd = bar->value() == bar->maximum();
    ui->mmDebug->appendPlainText(m_lines.mid(m_shown).join(QLatin1Char('\n')));
    m_shown = int(m_lines.size());
    if (atEnd)
        bar->setValue(bar->maximum());
}

int TfrmDebug::retries() const
{
    // Below 0 means "no attempt"; far above the bound is a slip of the keyboard.
    return std::clamp(ui->seRetries->readValue(), -1, MaxRetries);
}

bool TfrmDebug::filterDisabled() const
{
    return ui->chkDisableFilter->isChecked();
}

bool TfrmDebug::lockDisabled() const
{
    return ui->chkDisableLock->isChecked();
}

bool TfrmDebug::verifyRestore() const
{
    return ui->chkVerifyRestore->isChecked();
}
