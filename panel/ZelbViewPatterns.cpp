// The Patterns menu's commands. Patterns are only ever added, copied, renamed and cleared; none of
// these commands asks whether the sequencer plays, so each may act on the playing pattern.
#include "grid/TrackGrid.h"
#include "panel/ZelbView.h"
#include "platform/qt/MessageBox.h"
#include "resources/Strings.h"
#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"

#include <QByteArray>
#include <QThread>
#include <algorithm>
#include <cassert>
#include <cstring>

namespace kw {

// Shows the name dialog with `preset`; true after OK, with the name in the dialog's patternName.
bool CZelbView::askPatternName(const QString& preset) {
    m_nameDialog.patternName = preset;
    return m_nameDialog.runModal() == kIdOk;
}

void CZelbView::newPattern() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || !askPatternName(QString::fromLatin1(text::kNewPatternName))) {
        return;
    }
    const QByteArray name = m_nameDialog.patternName.toLatin1();
    {
        // At 100 patterns, or out of memory, nothing is added and the lists stay as they are.
        SequencerGuard guard(m_services.lock);
        AddPattern(m_seqState, name.constData());
    }
    FillPatternLists();
    RefreshPatternControls();
}

void CZelbView::copyCurrentPattern() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || !m_shownPattern) {
        return;
    }
    QString sourceName;
    {
        SequencerGuard guard(m_services.lock);
        char raw[kPatternNameSize + 1] = {};
        std::memcpy(raw, m_shownPattern->name, kPatternNameSize);
        sourceName = QString::fromLatin1(raw);
    }
    if (!askPatternName(sourceName)) {
        return;
    }
    const QByteArray name = m_nameDialog.patternName.toLatin1();
    {
        // The copy takes everything but its name, the chain-to pattern included, so it chains
        // where the source chains.
        SequencerGuard guard(m_services.lock);
        if (AddPattern(m_seqState, name.constData()) != 0) {
            CopyPatternData(m_shownPattern, patternAt(m_seqState, m_seqState->patternCount - 1));
        }
    }
    FillPatternLists();
    RefreshPatternControls();
}

// The steps go, the tracks' sounds, names and groups stay; the user is asked first, as a whole
// pattern's work goes at once. A note still sounding from the pattern is released after its steps
// are gone, so that the engine cannot start it again in between and nothing is left droning.
void CZelbView::clearPattern() {
    assert(QThread::currentThread() == thread());
    if (!m_shownPattern) {
        return;
    }
    QString name;
    {
        SequencerGuard guard(m_services.lock);
        char raw[kPatternNameSize + 1] = {};
        std::memcpy(raw, m_shownPattern->name, kPatternNameSize);
        name = QString::fromLatin1(raw);
    }
    const QString question = QString::fromLatin1(text::kClearPatternQuestion).arg(name);
    if (m_services.messages.ask(this, question, MessageButtons::YesNo) != MessageAnswer::Yes ||
        !m_shownPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        for (Track& track : m_shownPattern->tracks) {
            std::memset(track.steps, 0, sizeof track.steps);
            ReleaseTrack(m_services.midi, &track);
        }
    }
    RefreshPatternControls();
}

void CZelbView::editName() {
    assert(QThread::currentThread() == thread());
    if (!m_shownPattern) {
        return;
    }
    QString oldName;
    {
        SequencerGuard guard(m_services.lock);
        char raw[kPatternNameSize + 1] = {};
        std::memcpy(raw, m_shownPattern->name, kPatternNameSize);
        oldName = QString::fromLatin1(raw);
    }
    if (!askPatternName(oldName)) {
        return;
    }
    const QByteArray name = m_nameDialog.patternName.toLatin1();
    {
        // The rest of the field is zeroed, so that no piece of the old name goes into a saved bank.
        SequencerGuard guard(m_services.lock);
        char field[kPatternNameSize] = {};
        const auto length = std::min<qsizetype>(name.size(), kPatternNameSize - 1);
        std::memcpy(field, name.constData(), static_cast<std::size_t>(length));
        std::memcpy(m_shownPattern->name, field, kPatternNameSize);
    }
    FillPatternLists();
    RefreshPatternControls();
}

} // namespace kw
