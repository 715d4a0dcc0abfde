/*
 * Lets the user choose MIDI devices, the controller input, the synth's sound and the sync options,
 * and applies the choice at OK. exec calls initialise, which copies the services' settings and the
 * sequencer state into the controls; accept reads the controls back, checks the controller port,
 * reopens the devices and tells the callbacks. The id vectors run parallel to the rows of the two
 * device lists, so code that adds or removes a row must do the same to the vector. The state must
 * be set before exec, because without one accept carries out nothing but the forgets.
 */
#include "dialogs/MidiSetupDlg.h"

#include "callback/ClockOut.h"
#include "platform/NamedPortBackend.h"
#include "platform/qt/FileDialogService.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace kw {

namespace {

// Text that is not a whole number, a blank field included, reads as 0. A number outside 16 bits is
// held at the limit, so 40000 gives 32767 instead of wrapping to -25536; one too large even for
// int fails in toInt and gives 0.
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
    // Makes the controls that the lookups below search for, so it must come first. The pointers
    // found are used without a null test, so the template has to contain these controls.
    buildDialog(midiSetupTemplate(), this);
    m_outputs = findControlAs<QListWidget>(this, ctl::OutputList);
    m_inputs = findControlAs<QListWidget>(this, ctl::InputList);
    m_followClock = findControlAs<Check3D>(this, ctl::FollowClock);
    m_extStartStop = findControlAs<Check3D>(this, ctl::ExtStartStop);
    m_port = findControlAs<QLineEdit>(this, ctl::ControllerPort);
    m_channel = findControlAs<QLineEdit>(this, ctl::ControllerChannel);
    m_synthGeneralMidi = findControlAs<Check3D>(this, ctl::SynthGeneralMidi);
    m_soundFont = findControlAs<QLineEdit>(this, ctl::SynthSoundFont);
    m_soundFont->setPlaceholderText(QString::fromLatin1(text::kDefaultSoundFont));
    connect(findControlAs<QPushButton>(this, ctl::SynthBrowse), &QPushButton::clicked, this,
            &CMidiSetupDlg::chooseSoundFont);
    m_clockOut = findControlAs<QListWidget>(this, ctl::ClockOutList);
    m_clockWhileStopped = findControlAs<Check3D>(this, ctl::ClockWhileStopped);
    m_jackTransport = findControlAs<QComboBox>(this, ctl::JackTransportList);
    // In the order of JackTransportChoice.
    m_jackTransport->addItems({tr("Off"), tr("Follow"), tr("Lead")});
    m_linkJoin = findControlAs<Check3D>(this, ctl::LinkJoin);
    m_linkStartStop = findControlAs<Check3D>(this, ctl::LinkStartStop);
    connect(findControlAs<QPushButton>(this, ctl::Ok), &QPushButton::clicked, this,
            &CMidiSetupDlg::accept);
    connect(findControlAs<QPushButton>(this, ctl::Cancel), &QPushButton::clicked, this,
            &CMidiSetupDlg::reject);
    connect(findControlAs<QPushButton>(this, ctl::Help), &QPushButton::clicked, this,
            &CMidiSetupDlg::showHelp);
    m_forget = findControlAs<QPushButton>(this, ctl::ForgetPort);
    // A push button in a dialog is auto-default unless told otherwise, and Enter could then press
    // this one and take a port off the list by accident.
    m_forget->setAutoDefault(false);
    connect(m_forget, &QPushButton::clicked, this, &CMidiSetupDlg::forgetPort);
    for (QListWidget* list : {m_outputs, m_inputs}) {
        connect(list, &QListWidget::currentRowChanged, this, [this, list] { aimForget(list); });
        // Needed beside currentRowChanged, which is not sent when the pressed line is already the
        // current one: a user who goes to the other list and back to the same line is caught here.
        connect(list, &QListWidget::itemPressed, this, [this, list] { aimForget(list); });
    }
}

void CMidiSetupDlg::aimForget(QListWidget* list) {
    m_forgetList = list;
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    // An absent port is known by the mark that ends its line, so the lines must keep the service's
    // names unchanged. With no list or no current line the button is disabled.
    m_forget->setEnabled(item &&
                         item->text().endsWith(QLatin1String(NamedPortBackend::kAbsentMark)));
}

void CMidiSetupDlg::forgetPort() {
    QListWidget* list = m_forgetList;
    if (!list || !list->currentItem() || !m_forget->isEnabled()) {
        return;
    }
    const int row = list->currentRow();
    std::vector<int>& ids = list == m_outputs ? m_outIds : m_inIds;
    if (row < 0 || row >= static_cast<int>(ids.size())) {
        return;
    }
    (list == m_outputs ? m_forgottenOut : m_forgottenIn).push_back(ids[std::size_t(row)]);
    // The id goes together with its line so that the later rows still match: with ids 4, 7, 9,
    // forgetting row 1 leaves 4, 9, and the line that moves up to row 1 finds 9.
    ids.erase(ids.begin() + row);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete list->takeItem(row);
    // The clock list shows the outputs by the same rows.
    if (list == m_outputs && row < m_clockOut->count()) {
        delete m_clockOut->takeItem(row);
    }
    // Another line may be current now, so the button is judged again.
    aimForget(list);
}

int CMidiSetupDlg::exec() {
    // Runs before each exec, so a dialog object used again shows the present devices and settings.
    // Opening the dialog through show() would skip this.
    initialise();
    return QDialog::exec();
}

void CMidiSetupDlg::initialise() {
    MidiService& midi = m_services.midi;
    m_outputs->clear();
    m_inputs->clear();
    // Drops the ports put aside in an earlier run that ended in Cancel; otherwise the next OK
    // would forget them.
    m_forgottenOut.clear();
    m_forgottenIn.clear();
    // The lines come in the service's order, and each row remembers its device id.
    m_outIds = midi.outDeviceIds();
    if (m_outIds.empty()) {
        // Uses the parent as the owner of the box, since this dialog is not on the screen yet. The
        // filling then goes on with an empty list.
        m_services.messages.show(parentWidget(), QString::fromLatin1(text::kNoOutputDevices));
    }
    for (int id : m_outIds) {
        m_outputs->addItem(QString::fromStdString(midi.outDeviceName(id)));
    }
    m_inIds = midi.inDeviceIds();
    if (m_inIds.empty()) {
        m_services.messages.show(parentWidget(), QString::fromLatin1(text::kNoInputDevices));
    }
    for (int id : m_inIds) {
        m_inputs->addItem(QString::fromStdString(midi.inDeviceName(id)));
    }
    // Forget Port starts disabled, until a line of either list is pressed or becomes current.
    aimForget(nullptr);
    const bool synthSettable = static_cast<bool>(m_services.synth.get);
    // Without a getter the defaults are shown, in controls that are disabled below.
    m_synth = synthSettable ? m_services.synth.get() : SynthSettings{};
    m_synthGeneralMidi->setValue(m_synth.mode == SynthChannelMode::GeneralMidi ? 1 : 0);
    m_soundFont->setText(QString::fromStdString(m_synth.soundFont));
    m_synthGeneralMidi->setEnabledValue(synthSettable ? 1 : 0);
    m_soundFont->setEnabled(synthSettable);
    findControl(this, ctl::SynthBrowse)->setEnabled(synthSettable);
    // The clock list shows the outputs again, by the same positions; a clock port that is not
    // also chosen for output stays silent until it is.
    m_clockOut->clear();
    m_sync = m_services.sync ? m_services.sync() : SyncSettings{};
    for (int id = 0; id < m_outputs->count(); ++id) {
        const QString line = m_outputs->item(id)->text();
        m_clockOut->addItem(line);
        // The line goes through clockPortName here and in chosenSync, so that the stored names and
        // the rows compare in the same form.
        const std::string name = clockPortName(line.toStdString());
        const auto& chosen = m_sync.clockOutPorts;
        m_clockOut->item(id)->setSelected(std::find(chosen.begin(), chosen.end(), name) !=
                                          chosen.end());
    }
    m_clockWhileStopped->setValue(m_sync.clockWhileStopped ? 1 : 0);
    m_linkJoin->setValue(m_sync.link ? 1 : 0);
    m_linkStartStop->setValue(m_sync.linkStartStop ? 1 : 0);
    m_clockOut->setEnabled(static_cast<bool>(m_services.sync));
    m_clockWhileStopped->setEnabled(static_cast<bool>(m_services.sync));
    // Only a JACK server has a transport; the choice is kept for when it is the MIDI system.
    m_jackTransport->setCurrentIndex(static_cast<int>(m_sync.jackTransport));
    m_jackTransport->setEnabled(static_cast<bool>(m_services.sync) &&
                                m_services.midi.apiName() == "jack");
    m_linkJoin->setEnabled(static_cast<bool>(m_services.sync));
    m_linkStartStop->setEnabled(static_cast<bool>(m_services.sync));
    // Without a state no device line is selected and the controller fields are left as they are.
    if (!m_seqState) {
        return;
    }
    // Held to the end of the method. The message boxes above are finished by now, and nothing
    // below waits for the user.
    SequencerGuard guard(m_services.lock);
    const SequencerState& s = *m_seqState;
    // A bank made on another machine may name devices this one does not have; those stay
    // unselected.
    const int outCount = std::min<int>(s.outCount, kMaxPorts);
    for (int i = 0; i < outCount; ++i) {
        selectId(m_outputs, m_outIds, s.outDeviceIds[i]);
    }
    const int inCount = std::min<int>(s.inCount, kMaxPorts);
    for (int i = 0; i < inCount; ++i) {
        selectId(m_inputs, m_inIds, s.inDeviceIds[i]);
    }
    m_followClock->setValue(s.followExtClock);
    m_extStartStop->setValue(s.extStartStop);
    m_port->setText(QString::number(s.controllerPort));
    // The state counts channels from 0 and the field from 1: a stored 9 is shown as 10, and accept
    // takes the 1 off again.
    m_channel->setText(QString::number(s.controllerChannel + 1));
}

// Turns the id into its position and selects that row: with ids 0, 1, 5, the id 5 selects row 2.
// An id that is not in the list selects nothing.
void CMidiSetupDlg::selectId(QListWidget* list, const std::vector<int>& ids, int id) {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at != ids.end() && at - ids.begin() < list->count()) {
        list->item(static_cast<int>(at - ids.begin()))->setSelected(true);
    }
}

// Reads the rows from the top, so the port order follows the list and not the order of clicking:
// rows 0 and 2 selected over ids 4, 7, 9 give 4, 9. Selected lines beyond the first kMaxPorts are
// ignored.
std::vector<int> CMidiSetupDlg::selectedIds(const QListWidget* list, const std::vector<int>& ids) {
    std::vector<int> chosen;
    for (int row = 0; row < list->count() && row < static_cast<int>(ids.size()) &&
                      static_cast<int>(chosen.size()) < kMaxPorts;
         ++row) {
        if (list->item(row)->isSelected()) {
            chosen.push_back(ids[static_cast<std::size_t>(row)]);
        }
    }
    return chosen;
}

SynthSettings CMidiSetupDlg::chosenSynthSettings() const {
    // Starts from the settings the dialog opened with, so that whatever the two controls do not
    // cover stays as it was and the comparison in accept sees the user's changes alone.
    SynthSettings chosen = m_synth;
    chosen.mode = m_synthGeneralMidi->value() != 0 ? SynthChannelMode::GeneralMidi
                                                   : SynthChannelMode::DrumsOnAllChannels;
    chosen.soundFont = m_soundFont->text().trimmed().toStdString();
    return chosen;
}

void CMidiSetupDlg::chooseSoundFont() {
    FileDialogRequest request;
    request.form = FileDialogRequest::Form::Open;
    request.filters = QStringList{QString::fromLatin1(text::kSoundFontFilter)};
    const QString current = m_soundFont->text().trimmed();
    if (!current.isEmpty()) {
        // Starts in the folder of the file now named; a relative name is resolved against the
        // working directory.
        request.directory = QFileInfo(current).absolutePath();
    }
    QtFileDialogService toolkit;
    FileDialogService& dialogs = m_services.fileDialogs ? *m_services.fileDialogs : toolkit;
    // A dialog left without a choice returns no path, and the field keeps its text.
    if (const std::optional<QString> path = dialogs.ask(this, request)) {
        m_soundFont->setText(*path);
    }
}

void CMidiSetupDlg::accept() {
    if (!m_seqState) {
        forgetChosenPorts();
        QDialog::accept();
        return;
    }
    // Read once and used for both the port check and the reopening, so the port is checked against
    // the very inputs that are asked for.
    const std::vector<int> inputs = selectedIds(m_inputs, m_inIds);
    // Accepted from 0 up to the number of selected inputs: with two selected, 0, 1 and 2 pass and
    // 3 is refused, while -1 becomes 65535 in the comparison and is refused as well. A blank field
    // counts as 0.
    const int port = readSigned(m_port);
    // Compared as unsigned, so that a negative entry is refused too.
    if (static_cast<std::uint16_t>(port) > inputs.size()) {
        m_services.messages.show(this, QString::fromLatin1(text::kBadControllerPort));
        m_port->setFocus(Qt::OtherFocusReason);
        return;
    }
    {
        // A section of its own, released before reselectDevices: that call is given the lock
        // itself, and stopping an input waits for a callback that takes it.
        SequencerGuard guard(m_services.lock);
        m_seqState->controllerPort = static_cast<std::int16_t>(port);
        m_seqState->controllerChannel = static_cast<std::int16_t>(readSigned(m_channel) - 1);
    }
    // New synth settings take effect first: every output is closed and opened again below, the
    // synth with them.
    if (m_services.synth.get && m_services.synth.set) {
        if (const SynthSettings chosen = chosenSynthSettings(); !(chosen == m_synth)) {
            m_services.synth.set(chosen);
            m_synth = chosen;
        }
    }
    const DeviceFailures failures = reselectDevices(
        m_services.midi, m_services.lock, m_seqState, {selectedIds(m_outputs, m_outIds), inputs},
        {m_services.inputCallback, m_services.inputUserData});
    // A device that fails to open does not keep the dialog open: its message is shown with the
    // lock free, and the rest of OK goes on.
    for (const DeviceFailure& failure : failures) {
        const bool output = failure.direction == DeviceDirection::Output;
        m_services.messages.show(
            this, QString::fromStdString(failureMessage(
                      output ? text::kOutputOpenFailed : text::kInputOpenFailed, failure)));
    }
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->followExtClock = static_cast<std::int16_t>(m_followClock->value());
        m_seqState->extStartStop = static_cast<std::int16_t>(m_extStartStop->value());
        // Called with the lock held and after the reopening, so the handler sees the new port
        // tables. It must not show a message box or wait for the input callback, which takes the
        // same lock.
        if (m_services.portsChanged) {
            m_services.portsChanged(*m_seqState);
        }
    }
    // Without a getter m_sync holds mere defaults, which must not be passed on as the user's
    // choice.
    if (m_services.sync && m_services.syncChanged) {
        m_services.syncChanged(chosenSync());
    }
    // Comes after the reopening, so that a port to be forgotten that was still open has been
    // closed by then.
    forgetChosenPorts();
    QDialog::accept();
}

void CMidiSetupDlg::forgetChosenPorts() {
    // The exchange empties the member as it hands over the ids, so a second call finds nothing
    // left to forget.
    for (const int id : std::exchange(m_forgottenOut, {})) {
        m_services.midi.forgetOutDevice(id);
    }
    for (const int id : std::exchange(m_forgottenIn, {})) {
        m_services.midi.forgetInDevice(id);
    }
}

// Puts the stored names that no line shows first, then the selected lines from the top. With A and
// X stored, lines A and B, and B alone selected, X is kept, A is dropped and B is added, which
// gives X, B.
SyncSettings CMidiSetupDlg::chosenSync() const {
    SyncSettings chosen = m_sync;
    chosen.clockOutPorts.clear();
    std::vector<std::string> listed;
    for (int i = 0; i < m_clockOut->count(); ++i) {
        listed.push_back(clockPortName(m_clockOut->item(i)->text().toStdString()));
    }
    for (const std::string& name : m_sync.clockOutPorts) {
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
            chosen.clockOutPorts.push_back(name);
        }
    }
    for (int i = 0; i < m_clockOut->count(); ++i) {
        const std::string& name = listed[static_cast<std::size_t>(i)];
        // The search keeps a name from going in twice when two selected lines yield the same one.
        if (m_clockOut->item(i)->isSelected() &&
            std::find(chosen.clockOutPorts.begin(), chosen.clockOutPorts.end(), name) ==
                chosen.clockOutPorts.end()) {
            chosen.clockOutPorts.push_back(name);
        }
    }
    chosen.clockWhileStopped = m_clockWhileStopped->value() != 0;
    chosen.jackTransport = static_cast<JackTransportChoice>(m_jackTransport->currentIndex());
    chosen.link = m_linkJoin->value() != 0;
    chosen.linkStartStop = m_linkStartStop->value() != 0;
    return chosen;
}

void CMidiSetupDlg::showHelp() {
    m_services.help.showContext(parentWidget(), help::MidiSetup);
}

} // namespace kw
