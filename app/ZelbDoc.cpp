#include "app/ZelbDoc.h"

#include "resources/Menu.h"

namespace kw {

QString CZelbDoc::typeName() {
    return QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 2, 2);
}

void CZelbDoc::OnNewDocument() {
    // The framework names a new document after the template's document name.
    m_title = QString::fromLatin1(kDocumentString).section(QLatin1Char('\n'), 1, 1);
}

std::vector<std::uint8_t> CZelbDoc::contentImage(const BankSnapshot& bank) {
    BankSnapshot content = bank;
    SequencerState& s = content.state;
    s.playing = 0;
    s.playPhase = 0;
    s.currentStep = 0;
    s.stepMark = 0;
    s.currentPattern = 0;
    s.loopNumber = 0;
    s.stepCursor = 0;
    for (Pattern& p : content.patterns) {
        for (Track& t : p.tracks) {
            t.sounding = 0;
        }
    }
    return encodeBank(content);
}

void CZelbDoc::SetSavedBank(const BankSnapshot& bank) {
    m_saved = contentImage(bank);
}

bool CZelbDoc::IsModified(const BankSnapshot& bank) const {
    return contentImage(bank) != m_saved;
}

} // namespace kw
