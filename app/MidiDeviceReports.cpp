/*
 * Turns a list of lost or returned MIDI devices into one sentence and shows it in a message box
 * from the event loop. The service calls an observer with the list, the observer builds the text
 * at once, and the finished string alone travels on in a queued call. The constructor registers
 * both observers and the destructor replaces them with empty ones.
 */
#include "app/MidiDeviceReports.h"

#include "platform/qt/MessageBox.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

namespace kw {

namespace {

QStringList quotedNames(const std::vector<MidiDeviceLoss>& devices) {
    QStringList names;
    for (const MidiDeviceLoss& device : devices) {
        names.append(QStringLiteral("\"%1\"").arg(QString::fromStdString(device.name)));
    }
    return names;
}

} // namespace

QString devicesLostText(const std::vector<MidiDeviceLoss>& lost) {
    const QStringList names = quotedNames(lost);
    // An empty list takes the plural branch, so front() is called only when there is exactly one
    // name. Two devices A and B read as: The MIDI devices "A", "B" are no longer available.
    return lost.size() == 1
               ? QStringLiteral("The MIDI device %1 is no longer available and has been closed. "
                                "It is opened again when it comes back.")
                     .arg(names.front())
               : QStringLiteral("The MIDI devices %1 are no longer available and have been "
                                "closed. They are opened again when they come back.")
                     .arg(names.join(QStringLiteral(", ")));
}

QString devicesBackText(const std::vector<MidiDeviceLoss>& back) {
    const QStringList names = quotedNames(back);
    return back.size() == 1
               ? QStringLiteral("The MIDI device %1 is available again and has been reopened.")
                     .arg(names.front())
               : QStringLiteral("The MIDI devices %1 are available again and have been reopened.")
                     .arg(names.join(QStringLiteral(", ")));
}

MidiDeviceReports::MidiDeviceReports(MidiService& midi, MessageBoxService& messages)
    : m_midi(midi) {
    // Text and icon are copied into the queued call, but the message service is held by reference,
    // so it must still exist when the event loop runs the call.
    auto show = [&messages](QString text, MessageIcon icon) {
        QMetaObject::invokeMethod(
            qApp,
            [&messages, text, icon] { messages.show(QApplication::activeWindow(), text, icon); },
            Qt::QueuedConnection);
    };
    m_midi.setDevicesLostObserver([show](const std::vector<MidiDeviceLoss>& lost) {
        show(devicesLostText(lost), MessageIcon::Warning);
    });
    m_midi.setDevicesBackObserver([show](const std::vector<MidiDeviceLoss>& back) {
        show(devicesBackText(back), MessageIcon::Information);
    });
}

MidiDeviceReports::~MidiDeviceReports() {
    m_midi.setDevicesLostObserver({});
    m_midi.setDevicesBackObserver({});
}

} // namespace kw
