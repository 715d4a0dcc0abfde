#include "dialogs/MidiSetupDlg.h"

#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <limits>

namespace kw {

namespace {

std::int16_t readSigned(const QLineEdit* edit) {
    bool ok = false;
    const int n = edit->text().trimmed().toInt(&ok, 10);
    if (!ok) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp<int>(n, std::numeric_limits<std::int16_t>::min(),
                                                     std::numeric_limits<std::int16_t>::max()));
}

} // namespace

CMidiSetupDlg::CMidiSetupDlg(const MidiSetupServices& services, QWidget* parent)
    : QDialog(parent), m_services(services) {
    buildDialog(midiSetupTemplate(), this);
    m_outputs = findControlAs<QListWidget>(this, ctl::OutputList);
    m_inputs = findControlAs<QListWidget>(this, ctl::InputList);
    m_followClock = findControlAs<Check3D>(this, ctl::FollowClock);
    m_extStartStop = findControlAs<Check3D>(this, ctl::ExtStartStop);
    m_port = findControlAs<QLineEdit>(this, ctl::ControllerPort);
    m_channel = findControlAs<QLineEdit>(this, ctl::ControllerChannel);
    connect(findControlAs<QPushButton>(this, ctl::Ok), &QPushButton::clicked, this,
            &CMidiSetupDlg::accept);
    connect(findControlAs<QPushButton>(this, ctl::Cancel), &QPushButton::clicked, this,
            &CMidiSetupDlg::reject);
    connect(findControlAs<QPushButton>(this, ctl::Help), &QPushButton::clicked, this,
            &CMidiSetupDlg::showHelp);
}

int CMidiSetupDlg::exec() {
    initialise();
    return QDialog::exec();
}

void CMidiSetupDlg::initialise() {
    MidiService& midi = m_services.midi;
    m_outputs->clear();
    m_inputs->clear();
    // A list position is the device id, so the lines are added in device-id order.
    const int outDevices = midi.outDeviceCount();
    if (outDevices == 0) {
        m_services.messages.show(parentWidget(), QString::fromLatin1(text::kNoOutputDevices));
    }
    for (int id = 0; id < outDevices; ++id) {
        m_outputs->addItem(QString::fromStdString(midi.outDeviceName(id)));
    }
    const int inDevices = midi.inDeviceCount();
    if (inDevices == 0) {
        m_services.messages.show(parentWidget(), QString::fromLatin1(text::kNoInputDevices));
    }
    for (int id = 0; id < inDevices; ++id) {
        m_inputs->addItem(QString::fromStdString(midi.inDeviceName(id)));
    }
    if (!m_seqState) {
        return;
    }
    SequencerGuard guard(m_services.lock);
    const SequencerState& s = *m_seqState;
    // A bank made on another machine may name devices this one does not have; those stay
    // unselected.
    const int outCount = std::min<int>(s.outCount, kMaxPorts);
    for (int i = 0; i < outCount; ++i) {
        const int id = s.outDeviceIds[i];
        if (id >= 0 && id < m_outputs->count()) {
            m_outputs->item(id)->setSelected(true);
        }
    }
    const int inCount = std::min<int>(s.inCount, kMaxPorts);
    for (int i = 0; i < inCount; ++i) {
        const int id = s.inDeviceIds[i];
        if (id >= 0 && id < m_inputs->count()) {
            m_inputs->item(id)->setSelected(true);
        }
    }
    m_followClock->setValue(s.followExtClock);
    m_extStartStop->setValue(s.extStartStop);
    m_port->setText(QString::number(s.controllerPort));
    m_channel->setText(QString::number(s.controllerChannel + 1));
}

std::vector<int> CMidiSetupDlg::selectedPositions(QListWidget* list) const {
    std::vector<int> positions;
    for (int i = 0; i < list->count() && static_cast<int>(positions.size()) < kMaxPorts; ++i) {
        if (list->item(i)->isSelected()) {
            positions.push_back(i);
        }
    }
    return positions;
}

void CMidiSetupDlg::accept() {
    if (!m_seqState) {
        QDialog::accept();
        return;
    }
    const std::vector<int> inputs = selectedPositions(m_inputs);
    const int port = readSigned(m_port);
    // Compared as unsigned, so that a negative entry is refused too.
    if (static_cast<std::uint16_t>(port) > inputs.size()) {
        m_services.messages.show(this, QString::fromLatin1(text::kBadControllerPort));
        m_port->setFocus(Qt::OtherFocusReason);
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->controllerPort = static_cast<std::int16_t>(port);
        m_seqState->controllerChannel = static_cast<std::int16_t>(readSigned(m_channel) - 1);
    }
    const DeviceFailures failures = reselectDevices(
        m_services.midi, m_services.lock, m_seqState, {selectedPositions(m_outputs), inputs},
        {m_services.inputCallback, m_services.inputUserData});
    for (const DeviceFailure& failure : failures) {
        const bool output = failure.direction == DeviceDirection::Output;
        m_services.messages.show(
            this, QString::fromLatin1(output ? text::kOutputOpenFailed : text::kInputOpenFailed));
    }
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->followExtClock = static_cast<std::int16_t>(m_followClock->value());
        m_seqState->extStartStop = static_cast<std::int16_t>(m_extStartStop->value());
        if (m_services.portsChanged) {
            m_services.portsChanged(*m_seqState);
        }
    }
    QDialog::accept();
}

void CMidiSetupDlg::showHelp() {
    m_services.help.showContext(parentWidget(), help::MidiSetup);
}

} // namespace kw
