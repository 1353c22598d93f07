/*
 * Builds the window of one music module and keeps its widgets and the module's data in step. The
 * constructor creates the pages and then calls InitTrack, which fills them with Ready off so that
 * the filling does not count as an edit. Later, handlers write the user's changes into the module
 * and call MarkModified, while SelectPosition, ShowPattern and ShowPlayingLine bring the position
 * list, the pattern editor and the number boxes to the same place through PositionNumber and
 * PatternNumber. Windows linked in TSPartners take over the interrupt frequency and the info flag,
 * and are saved together into one file.
 */
#include "editor/module_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "editor/message_box.h"
#include "editor/module_readouts.h"
#include "editor/pattern_editor.h"
#include "editor/positions_grid.h"
#include "formats/module_saver.h"
#include "formats/text_lines.h"
#include "model/note_tables.h"

namespace nebrix {

namespace {

struct TFreqItem {
  const char* text;
  int value;
};

// The index of an entry is also the id of its radio button, so the order here is the order on the
// page. Values are whole Hz, which is why 0.8313035 MHz is held as 831303.
constexpr TFreqItem kChipFreqs[] = {
    {"0.894887 MHz (NES NTSC)", 894887},
    {"0.8313035 MHz (NES PAL)", 831303},
    {"1.7734 MHz (ZX Spectrum)", 1773400},
    {"1.75 MHz (Pentagon 128K)", 1750000},
    {"1 MHz (Amstrad CPC)", 1000000},
    {"1.5 MHz (Vectrex console)", 1500000},
    {"2 MHz (Atari ST)", 2000000},
    {"3.5 MHz", 3500000},
    {"1520640 Hz (Natural C/Am for 4th table)", 1520640},
    {"1611062 Hz (Natural C#/A#m for 4th table)", 1611062},
    {"1706861 Hz (Natural D/Bm for 4th table)", 1706861},
    {"1808356 Hz (Natural D#/Cm for 4th table)", 1808356},
    {"1915886 Hz (Natural E/C#m for 4th table)", 1915886},
    {"2029811 Hz (Natural F/Dm for 4th table)", 2029811},
    {"2150510 Hz (Natural F#/D#m for 4th table)", 2150510},
    {"2278386 Hz (Natural G/Em for 4th table)", 2278386},
    {"2413866 Hz (Natural G#/Fm for 4th table)", 2413866},
    {"2557401 Hz (Natural A/F#m for 4th table)", 2557401},
    {"2709472 Hz (Natural A#/Gm for 4th table)", 2709472},
    {"2870586 Hz (Natural B/G#m for 4th table)", 2870586},
    {"3041280 Hz (Natural C/Am for 4th table)", 3041280},
};
// Id of the "Manual" button, one past the last entry. It must equal the length of kChipFreqs,
// because the loops over the table stop at it.
constexpr int kManualChipFreq = 21;

// Values are in thousandths of Hz, the unit of TModule::IntFreq: 48.828 Hz is 48828. As with the
// chip frequencies, the index is the button id.
constexpr TFreqItem kIntFreqs[] = {
    {"48.828 Hz (Pentagon 128K)", 48828}, {"50 Hz (ZX Spectrum / PAL)", 50000},
    {"60 Hz (Atari ST / NTSC)", 60000},   {"100 Hz (Twice per INT)", 100000},
    {"200 Hz (Atari ST)", 200000},        {"48 Hz (Non-fractional BPM)", 48000},
};
// Must equal the number of entries in kIntFreqs, for the same reason as kManualChipFreq.
constexpr int kManualIntFreq = 6;

constexpr const char* kShadowCaptions[10] = {
    "0: Disabled",  "1: [x][ ]",       "2: [ ][x]",       "3: [x][ ][ ]",    "4: [ ][x][ ]",
    "5: [ ][ ][x]", "6: [x][ ][ ][ ]", "7: [ ][x][ ][ ]", "8: [ ][ ][x][ ]", "9: [ ][ ][ ][x]"};

// Takes the number of a chip channel, not its place on the screen: 0 gives "Chan A", 2 gives "Chan
// C".
QString ChannelName(int chan) {
  return QString("Chan %1").arg(QChar('A' + chan));
}

// A small button of a later editing feature: present, not working yet.
QToolButton* Placeholder(const QString& text, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setToolTip(tip);
  b->setEnabled(false);
  return b;
}

QSpinBox* Spin(int min, int max, QWidget* parent) {
  auto* s = new QSpinBox(parent);
  s->setRange(min, max);
  s->setAccelerated(true);
  return s;
}

}  // namespace

// ---- TSpeedBox ----

TSpeedBox::TSpeedBox(QWidget* parent) : QSpinBox(parent) {
  setRange(1, 255);
  setToolTip("Initial speed");
}

// The tempo in the text depends on the frequency although the value does not. The value stays as
// it was, so valueChanged is not emitted and the module is not touched.
void TSpeedBox::SetIntFreq(int intFreq) {
  intFreq_ = intFreq;
  // Rewrites the text unless it is being typed.
  if (!hasFocus()) setValue(value()), lineEdit()->setText(textFromValue(value()));
}

// The box has two texts for one value: the bare number while it has the focus, so that only the
// speed is edited, and speed with tempo, such as "3 / 244", otherwise.
QString TSpeedBox::textFromValue(int value) const {
  if (hasFocus()) return QString::number(value);
  return QString::fromStdString(SpeedBpmText(value, intFreq_));
}

// Reads both forms of the text: of "3 / 244" and of "3" the part before the first slash is 3.
int TSpeedBox::valueFromText(const QString& text) const {
  return text.section('/', 0, 0).trimmed().toInt();
}

// Judges only the part before the slash. An empty field or a number outside 1..255, such as 0 or
// 300, is Intermediate, so it can still be typed on; "3x" is Invalid and the keystroke is refused.
QValidator::State TSpeedBox::validate(QString& text, int&) const {
  QString speed = text.section('/', 0, 0).trimmed();
  if (speed.isEmpty()) return QValidator::Intermediate;
  bool ok = false;
  int v = speed.toInt(&ok);
  if (!ok) return QValidator::Invalid;
  return v >= 1 && v <= 255 ? QValidator::Acceptable : QValidator::Intermediate;
}

// textFromValue answers differently once the box has the focus, so the text must be written again
// here to drop the tempo.
void TSpeedBox::focusInEvent(QFocusEvent* event) {
  QSpinBox::focusInEvent(event);
  lineEdit()->setText(textFromValue(value()));
}

// The base class goes first because it settles what was typed into value(); only then can the text
// with the tempo be made from it.
void TSpeedBox::focusOutEvent(QFocusEvent* event) {
  QSpinBox::focusOutEvent(event);
  lineEdit()->setText(textFromValue(value()));
}

// ---- TMDIChild ----

TMDIChild::TMDIChild(std::unique_ptr<TModule> module, const TWindowSettings& settings,
                     QWidget* parent)
    : QWidget(parent), module_(std::move(module)), settings_(settings) {
  // From here on module_ is not null, and the methods below use it without a check.
  if (!module_) module_ = NewModule();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  pages_ = new QTabWidget(this);
  // Patterns must stay the first tab: ShowsPatternsPage tests for index 0.
  pages_->addTab(BuildPatternsPage(), "Patterns");
  pages_->addTab(BuildSamplesPage(), "Samples");
  pages_->addTab(BuildOrnamentsPage(), "Ornaments");
  pages_->addTab(BuildOptionsPage(), "Options");
  pages_->addTab(BuildInfoPage(), "Info");
  auto* corner = new QWidget(pages_);
  auto* cornerLayout = new QHBoxLayout(corner);
  cornerLayout->setContentsMargins(0, 0, 2, 0);
  cornerLayout->addWidget(Placeholder("Mute", "Mute all channels", corner));
  cornerLayout->addWidget(Placeholder("Solo", "Solo all channels", corner));
  pages_->setCornerWidget(corner, Qt::TopRightCorner);
  layout->addWidget(pages_);
  // Has to come after all pages are built, because it fills widgets of every one of them.
  InitTrack();
}

TMDIChild::~TMDIChild() {
  FreeModule(module_);
}

int TMDIChild::CurrentLine() const {
  return tracks_->View().CurrentLine();
}

bool TMDIChild::ShowsPatternsPage() const {
  return pages_->currentIndex() == 0;
}

void TMDIChild::SetCaption(const QString& caption) {
  caption_ = caption;
  setWindowTitle(caption);
  emit CaptionChanged();
}

// A file lying directly in the demo folder is a demo song. Its FileName stays empty, so SaveModule
// asks for a new name instead of writing over it, while the caption still shows the file's own
// name. Both folders go through cleanPath, so that a trailing slash or a ".." does not spoil the
// comparison; a subfolder of the demo folder does not match.
void TMDIChild::SetFileName(const QString& path, const QString& demoFolder) {
  QFileInfo info(path);
  const QString folder = QDir::cleanPath(info.absolutePath());
  DemoSong = !path.isEmpty() && !demoFolder.isEmpty() && folder == QDir::cleanPath(demoFolder);
  FileName = DemoSong ? QString() : path;
  if (!path.isEmpty()) SetCaption(info.fileName());
  // The first free backup number beside the file.
  if (DemoSong) {
    // Zero means no backups: SaveModuleBackup refuses a version of 0 or less.
    BackupVersion = 0;
  } else if (FileName.isEmpty()) {
    BackupVersion = 1;
  } else {
    BackupVersion = 1;
    // The first gap is taken: with backups 1, 2 and 4 on disk the number becomes 3.
    for (int n = 1; n <= 10000; ++n) {
      if (!std::filesystem::exists(BackupFileName(FileName.toStdString(), n))) {
        BackupVersion = n;
        break;
      }
    }
  }
}

// ---- Patterns page ----

QWidget* TMDIChild::BuildPatternsPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(4, 4, 4, 4);
  v->setSpacing(3);

  // Pattern box, speed, octave and auto step, tone table, join box.
  auto* top = new QHBoxLayout;
  top->setSpacing(4);
  {
    auto* box = new QGroupBox("Pattern", page);
    auto* g = new QGridLayout(box);
    g->setContentsMargins(4, 2, 4, 4);
    g->setSpacing(2);
    g->addWidget(Placeholder("Load", "Load pattern from file", box), 0, 0);
    g->addWidget(Placeholder("Save", "Save pattern to file", box), 1, 0);
    patternBox_ = Spin(0, kMaxPatterns - 1, box);
    patternBox_->setToolTip("Pattern number");
    lengthBox_ = Spin(1, kMaxPatternLength, box);
    lengthBox_->setToolTip("Pattern length");
    lengthBox_->setReadOnly(true);
    lengthBox_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    g->addWidget(patternBox_, 0, 1);
    g->addWidget(new QLabel("Length", box), 1, 1, Qt::AlignRight);
    g->addWidget(lengthBox_, 1, 2);
    g->addWidget(new QLabel("", box), 0, 2);
    top->addWidget(box);
    // Ready keeps the filling of the box from switching patterns, and a number equal to
    // PatternNumber is already on show.
    connect(patternBox_, &QSpinBox::valueChanged, this, [this](int n) {
      if (Ready && n != PatternNumber) ShowPattern(n);
    });
  }
  {
    auto* box = new QGroupBox("Speed/BPM", page);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(4, 2, 4, 4);
    speedBox_ = new TSpeedBox(box);
    speedBox_->setMinimumWidth(speedBox_->fontMetrics().horizontalAdvance("255 / 1000") + 24);
    l->addWidget(speedBox_);
    auto* toneRow = new QHBoxLayout;
    toneRow->addWidget(new QLabel("Tone Table", box));
    toneTableBox_ = Spin(0, kNoteTableCount - 1, box);
    toneRow->addWidget(toneTableBox_);
    l->addLayout(toneRow);
    top->addWidget(box);
    // valueChanged is emitted for setValue as well as for the user, so InitTrack is kept out by
    // Ready. The range is checked before the cast, since a number above 255 would wrap in uint8_t.
    connect(speedBox_, &QSpinBox::valueChanged, this, [this](int v) {
      if (!Ready || v == module_->Speed || v < 1 || v > 255) return;
      module_->Speed = static_cast<uint8_t>(v);
      MarkModified();
      UpdateReadouts();
    });
    connect(toneTableBox_, &QSpinBox::valueChanged, this, [this](int n) {
      if (!Ready || n == module_->NoteTable) return;
      // Must run before NoteTable is overwritten, as it needs both the old table and the new one.
      RetuneEnvelopes(*module_, module_->NoteTable, n);
      module_->NoteTable = static_cast<uint8_t>(n);
      MarkModified();
      UpdateToneTableHint();
      tracks_->Repaint();
    });
  }
  {
    auto* box = new QGroupBox("Octave / Step", page);
    auto* g = new QGridLayout(box);
    g->setContentsMargins(4, 2, 4, 4);
    g->setSpacing(2);
    auto* octave = Spin(1, 8, box);
    octave->setValue(4);
    octave->setEnabled(false);
    octave->setToolTip("Octave");
    g->addWidget(octave, 0, 0);
    g->addWidget(Placeholder("Auto Step", "Auto step", box), 0, 1);
    auto* step = Spin(-256, 256, box);
    step->setEnabled(false);
    g->addWidget(step, 0, 2);
    g->addWidget(Placeholder("Auto Env", "Auto envelope", box), 1, 1);
    g->addWidget(Placeholder("1:1", "Tone factor : envelope factor", box), 1, 2);
    top->addWidget(box);
  }
  {
    auto* box = new QGroupBox("Join", page);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(4, 2, 4, 4);
    l->addWidget(Placeholder("Join", "Join into a Turbo Sound group", box));
    l->addWidget(Placeholder("x", "Disjoin", box));
    top->addWidget(box);
  }
  top->addStretch(1);
  v->addLayout(top);

  // Song title and author.
  auto* names = new QHBoxLayout;
  titleEdit_ = new QLineEdit(page);
  titleEdit_->setMaxLength(kMaxTitleLength);
  titleEdit_->setToolTip("Song title");
  titleEdit_->setPlaceholderText("Song title");
  authorEdit_ = new QLineEdit(page);
  authorEdit_->setMaxLength(kMaxTitleLength);
  authorEdit_->setToolTip("Author name");
  authorEdit_->setPlaceholderText("Author name");
  names->addWidget(titleEdit_, 3);
  names->addWidget(new QLabel("by", page));
  names->addWidget(authorEdit_, 2);
  v->addLayout(names);
  // textEdited is emitted for typing only and not for setText, so InitTrack can fill the title and
  // author without reaching these handlers.
  connect(titleEdit_, &QLineEdit::textEdited, this, [this](const QString& t) {
    module_->Title = t.toStdString();
    MarkModified();
  });
  connect(authorEdit_, &QLineEdit::textEdited, this, [this](const QString& t) {
    module_->Author = t.toStdString();
    MarkModified();
  });
  // Enter in either name field hands the keyboard back to the pattern editor.
  connect(titleEdit_, &QLineEdit::returnPressed, this, [this] { tracks_->setFocus(); });
  connect(authorEdit_, &QLineEdit::returnPressed, this, [this] { tracks_->setFocus(); });

  // Positions list.
  positions_ = new TPositionsGrid(page);
  positions_->SetPositionSize(settings_.positionSize);
  positionsScroll_ = new QScrollBar(Qt::Horizontal, page);
  v->addWidget(positions_);
  v->addWidget(positionsScroll_);
  connect(positions_, &TPositionsGrid::PositionSelected, this,
          [this](int index) { SelectPosition(index); });
  // The grid and the scroll bar set each other. This ends by itself, because QScrollBar emits
  // valueChanged only when its value really changes.
  connect(positions_, &TPositionsGrid::ScrollChanged, this,
          [this] { positionsScroll_->setValue(positions_->FirstVisible()); });
  connect(positionsScroll_, &QScrollBar::valueChanged, this,
          [this](int v) { positions_->SetFirstVisible(v); });

  // Highlight box and channel boxes; each channel box stands over its channel's columns.
  auto* row = new QHBoxLayout;
  // No spacing between the boxes: AlignChannelBoxes works out their widths from character columns,
  // and a gap would push each box further off its channel.
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  {
    auto* box = new QGroupBox(page);
    highlightGroup_ = box;
    box->setToolTip("Highlight step");
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(1);
    shadowButton_ = new QToolButton(box);
    shadowButton_->setText("0");
    shadowButton_->setToolTip("Shadowed lines (right click: none)");
    shadowButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(shadowButton_);
    for (int n = 0; n < 10; ++n) {
      // n is captured by value because the action runs long after the loop has ended. It is the
      // caption's index, the number on the button and the ShadowPattern value in one.
      menu->addAction(kShadowCaptions[n], this, [this, n] {
        tracks_->View().ShadowPattern = n;
        shadowButton_->setText(QString::number(n));
        tracks_->Repaint();
      });
    }
    shadowButton_->setMenu(menu);
    // With the custom policy a right click comes as a signal instead of a menu, and is used to
    // switch the shadow off at once.
    shadowButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(shadowButton_, &QWidget::customContextMenuRequested, this, [this] {
      tracks_->View().ShadowPattern = 0;
      shadowButton_->setText("0");
      tracks_->Repaint();
    });
    highlightAuto_ = new QToolButton(box);
    highlightAuto_->setText("Auto");
    highlightAuto_->setCheckable(true);
    highlightAuto_->setChecked(true);
    highlightAuto_->setToolTip("Highlight step follows the pattern length");
    highlightBox_ = Spin(0, kNoHighlight, box);
    // The value and the checked state of "Auto" are set before the handlers are connected. Those
    // handlers use tracks_, which is created only further down in this method.
    highlightBox_->setValue(4);
    highlightBox_->setToolTip("Highlight step");
    l->addWidget(shadowButton_);
    l->addWidget(highlightAuto_);
    l->addWidget(highlightBox_, 1);
    row->addWidget(box);
    connect(highlightBox_, &QSpinBox::valueChanged, this, [this](int step) {
      if (tracks_->View().SetHighlightStep(step)) tracks_->Repaint();
    });
    // Typing a value or clicking the arrows releases "Auto".
    connect(highlightBox_->findChild<QLineEdit*>(), &QLineEdit::textEdited, this,
            [this] { highlightAuto_->setChecked(false); });
    connect(highlightBox_, &QAbstractSpinBox::editingFinished, this, [this] {
      if (highlightBox_->value() != tracks_->View().HighlightStep % kNoHighlight)
        highlightAuto_->setChecked(false);
    });
    // Switching "Auto" on works out the step at once; switching it off leaves the present step
    // standing.
    connect(highlightAuto_, &QToolButton::toggled, this, [this](bool on) {
      if (on) ApplyAutoHighlight();
    });
  }
  // k is the place on the screen from left to right; channelAllocation[k] tells which chip channel
  // stands there and gives the button its name.
  for (int k = 0; k < 3; ++k) {
    auto* box = new QGroupBox(page);
    channelBoxes_[k] = box;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(1);
    channelButtons_[k] =
        Placeholder(ChannelName(settings_.channelAllocation[k]), "Mute channel", box);
    l->addWidget(channelButtons_[k], 1);
    for (const char* b : {"S", "T", "N", "E"}) {
      QToolButton* t = Placeholder(b,
                                   b[0] == 'S'   ? "Solo"
                                   : b[0] == 'T' ? "Tone"
                                   : b[0] == 'N' ? "Noise"
                                                 : "Envelope",
                                   box);
      l->addWidget(t);
    }
    row->addWidget(box);
  }
  row->addStretch(1);
  v->addLayout(row);

  // The pattern editor.
  tracks_ = new TTracks(page);
  auto& o = tracks_->View().options;
  o.decBaseLines = settings_.decBaseLines;
  o.decBaseNoise = settings_.decBaseNoise;
  o.envelopeAsNote = settings_.envelopeAsNote;
  o.disableSeparators = settings_.disableSeparators;
  o.centerOffset = settings_.centerOffset;
  o.channelAllocation = settings_.channelAllocation;
  // An empty family means that no font was chosen, and the editor keeps its own.
  if (!settings_.patternFont.family().isEmpty()) tracks_->SetPatternFont(settings_.patternFont);
  // The editor gets a plain pointer; the module stays owned by module_.
  tracks_->SetModule(module_.get());
  v->addWidget(tracks_, 1, Qt::AlignLeft);
  // Comes after the font and the options are set, because the widths depend on the character width
  // and the captions on the channel allocation.
  AlignChannelBoxes();
  connect(tracks_, &TTracks::HelpTextChanged, this, &TMDIChild::HelpTextChanged);
  // The read-outs count up to the cursor's line, so each move of the cursor can change them.
  connect(tracks_, &TTracks::CursorMoved, this, [this] { UpdateReadouts(); });

  // Options bar.
  auto* bar = new QHBoxLayout;
  envelopeAsNote_ = new QCheckBox("Envelope as Note", page);
  envelopeAsNote_->setChecked(settings_.envelopeAsNote);
  lastNoteParams_ = new QCheckBox("Use last note params", page);
  lastNoteParams_->setEnabled(false);
  moveBetweenPatterns_ = new QCheckBox("Move between patterns", page);
  moveBetweenPatterns_->setEnabled(false);
  bar->addWidget(envelopeAsNote_);
  bar->addWidget(lastNoteParams_);
  bar->addWidget(moveBetweenPatterns_);
  bar->addStretch(1);
  v->addLayout(bar);
  connect(envelopeAsNote_, &QCheckBox::toggled, this, [this](bool on) { SetEnvelopeAsNote(on); });
  return page;
}

// ---- Samples and ornaments: shown, not yet edited ----

QWidget* TMDIChild::BuildSamplesPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* box = new QGroupBox("Sample", page);
  auto* h = new QHBoxLayout(box);
  sampleBox_ = Spin(1, kMaxSamples, box);
  // Base 32 gives numbers up to 31 a single character: 10 shows as a and 31 as v.
  sampleBox_->setDisplayIntegerBase(32);
  sampleBox_->setToolTip("Sample number");
  sampleLength_ = Spin(1, kMaxSampleLength, box);
  sampleLoop_ = Spin(0, kMaxSampleLength - 1, box);
  for (auto* s : {sampleLength_, sampleLoop_}) {
    s->setReadOnly(true);
    s->setButtonSymbols(QAbstractSpinBox::NoButtons);
  }
  h->addWidget(sampleBox_);
  h->addWidget(new QLabel("Length", box));
  h->addWidget(sampleLength_);
  h->addWidget(new QLabel("Loop", box));
  h->addWidget(sampleLoop_);
  for (const char* b : {"Copy", "Paste", "Unloop", "Clear"}) h->addWidget(Placeholder(b, b, box));
  h->addStretch(1);
  v->addWidget(box);
  sampleText_ = new QPlainTextEdit(page);
  sampleText_->setReadOnly(true);
  sampleText_->setFont(settings_.patternFont);
  v->addWidget(sampleText_, 1);
  connect(sampleBox_, &QSpinBox::valueChanged, this, [this](int n) { ShowSample(n); });
  return page;
}

QWidget* TMDIChild::BuildOrnamentsPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* box = new QGroupBox("Ornament", page);
  auto* h = new QHBoxLayout(box);
  ornamentBox_ = Spin(1, kMaxOrnaments, box);
  ornamentBox_->setDisplayIntegerBase(32);
  ornamentBox_->setToolTip("Ornament number");
  ornamentLength_ = Spin(1, kMaxOrnamentLength, box);
  ornamentLoop_ = Spin(0, kMaxOrnamentLength - 1, box);
  for (auto* s : {ornamentLength_, ornamentLoop_}) {
    s->setReadOnly(true);
    s->setButtonSymbols(QAbstractSpinBox::NoButtons);
  }
  h->addWidget(ornamentBox_);
  h->addWidget(new QLabel("Length", box));
  h->addWidget(ornamentLength_);
  h->addWidget(new QLabel("Loop", box));
  h->addWidget(ornamentLoop_);
  for (const char* b : {"Copy", "Paste", "Clear Ornament"}) h->addWidget(Placeholder(b, b, box));
  h->addStretch(1);
  v->addWidget(box);
  ornamentText_ = new QPlainTextEdit(page);
  ornamentText_->setReadOnly(true);
  ornamentText_->setFont(settings_.patternFont);
  v->addWidget(ornamentText_, 1);
  connect(ornamentBox_, &QSpinBox::valueChanged, this, [this](int n) { ShowOrnament(n); });
  return page;
}

// A number out of range or an empty slot gives a null sample, which is shown with length 1 and
// loop 0. The text below is made from the same pointer.
void TMDIChild::ShowSample(int n) {
  const TSample* s = n >= 1 && n <= kMaxSamples ? module_->Samples[n].get() : nullptr;
  sampleLength_->setValue(s ? s->Length : 1);
  sampleLoop_->setValue(s ? s->Loop : 0);
  QStringList lines;
  int i = 0;
  // Each row starts with its number as two hexadecimal digits, so the eleventh row has 0A. toUpper
  // stands before the second arg so that it changes only the row number and leaves the sample's
  // own text alone.
  for (const auto& l : SampleToLines(s))
    lines << QString("%1  %2").arg(i++, 2, 16, QChar('0')).toUpper().arg(QString::fromStdString(l));
  sampleText_->setPlainText(lines.join('\n'));
}

void TMDIChild::ShowOrnament(int n) {
  // Ornament 0 is accepted here, unlike sample 0 in ShowSample, although the box on the page
  // starts at 1.
  const TOrnament* o = n >= 0 && n <= kMaxOrnaments ? module_->Ornaments[n].get() : nullptr;
  ornamentLength_->setValue(o ? o->Length : 1);
  ornamentLoop_->setValue(o ? o->Loop : 0);
  ornamentText_->setPlainText(QString::fromStdString(OrnamentToText(o)));
}

// ---- Options page ----

QWidget* TMDIChild::BuildOptionsPage() {
  // The page scrolls, so that its long lists never make the window taller than the frame.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget;
  scroll->setWidget(page);
  auto* v = new QVBoxLayout(page);
  {
    auto* box = new QGroupBox(" Chip Frequency for track ", page);
    auto* g = new QGridLayout(box);
    chipFreqGroup_ = new QButtonGroup(box);
    // Splits the table's entries and "Manual" into two columns: with 21 entries there are 22
    // buttons and 11 rows. Id 13 lands in row 2 of the second column, and "Manual", id 21, in its
    // last row, right above the field placed at row `rows`.
    const int rows = (kManualChipFreq + 2) / 2;
    for (int i = 0; i <= kManualChipFreq; ++i) {
      auto* r = new QRadioButton(i < kManualChipFreq ? kChipFreqs[i].text : "Manual (Hz)", box);
      chipFreqGroup_->addButton(r, i);
      g->addWidget(r, i % rows, i / rows);
    }
    chipFreqManual_ = new QLineEdit(box);
    // Seven digits are enough for the highest accepted frequency, 3546800.
    chipFreqManual_->setMaxLength(7);
    chipFreqManual_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), box));
    g->addWidget(chipFreqManual_, rows, 1);
    v->addWidget(box);
    // Both handlers below go through this one, so that an unchanged frequency does not mark the
    // module as modified. They capture it by value, since this local is gone when they run.
    auto apply = [this](int hz) {
      if (!Ready || Closing || hz == module_->ChipFreq) return;
      module_->ChipFreq = hz;
      MarkModified();
    };
    // idClicked comes from the user's clicks only, so ShowChipFreq can check a button without
    // changing the module. Clicking "Manual" takes the number in the field if it is in range; an
    // empty field reads as 0 and changes nothing.
    connect(chipFreqGroup_, &QButtonGroup::idClicked, this, [this, apply](int id) {
      if (id < kManualChipFreq) return apply(kChipFreqs[id].value);
      int hz = chipFreqManual_->text().toInt();
      if (hz >= 700000 && hz <= 3546800) apply(hz);
    });
    // Typing selects "Manual" at once, but the module changes only when the number is in range: of
    // 1750000 the first six digits, 175000, are still too low, and the seventh applies it.
    connect(chipFreqManual_, &QLineEdit::textEdited, this, [this, apply](const QString& t) {
      chipFreqGroup_->button(kManualChipFreq)->setChecked(true);
      int hz = t.toInt();
      if (hz >= 700000 && hz <= 3546800) apply(hz);
    });
  }
  {
    auto* box = new QGroupBox(" Interrupt Frequency for track", page);
    auto* g = new QGridLayout(box);
    intFreqGroup_ = new QButtonGroup(box);
    for (int i = 0; i <= kManualIntFreq; ++i) {
      auto* r = new QRadioButton(i < kManualIntFreq ? kIntFreqs[i].text : "Manual (Hz)", box);
      intFreqGroup_->addButton(r, i);
      g->addWidget(r, i % 4, i / 4);
    }
    intFreqManual_ = new QLineEdit(box);
    intFreqManual_->setMaxLength(8);
    g->addWidget(intFreqManual_, 3, 2);
    v->addWidget(box);
    // A click on "Manual" alone changes nothing here; the frequency follows when a number is typed
    // into the field.
    connect(intFreqGroup_, &QButtonGroup::idClicked, this, [this](int id) {
      if (id < kManualIntFreq) ApplyIntFreq(kIntFreqs[id].value);
    });
    connect(intFreqManual_, &QLineEdit::textEdited, this, [this](const QString& typed) {
      // Digits and one decimal separator, stored as ","; at most three decimals, 1..2000 Hz.
      QString t = typed;
      t.replace('.', ',');
      // Refuses an empty text, a second separator and a leading one, so "50," passes as a number
      // still being typed while ",5" does not.
      bool ok = !t.isEmpty() && t.count(',') <= 1 && !t.startsWith(',');
      for (QChar c : t) ok = ok && (c.isDigit() || c == ',');
      int decimals = t.contains(',') ? static_cast<int>(t.size() - t.indexOf(',') - 1) : 0;
      double hz = QString(t).replace(',', '.').toDouble();
      // A refused text is replaced at once by the module's present frequency, with the cursor at
      // its end. setText does not emit textEdited, so this handler is not entered again.
      if (!ok || decimals > 3 || hz < 1 || hz > 2000) {
        intFreqManual_->setText(QString::number(module_->IntFreq / 1000.0).replace('.', ','));
        intFreqManual_->end(false);
        return;
      }
      // Writes the field only if a point was replaced, because setText moves the cursor to the
      // end.
      if (t != typed) intFreqManual_->setText(t);
      intFreqGroup_->button(kManualIntFreq)->setChecked(true);
      // Rounds because the product may fall just below the whole number, and a plain cast would
      // then lose one. "48.828" arrives here as 48.828 and is applied as 48828.
      ApplyIntFreq(static_cast<int>(std::lround(hz * 1000)));
    });
  }
  {
    auto* box = new QGroupBox(" Save with header ", page);
    auto* l = new QVBoxLayout(box);
    headerGroup_ = new QButtonGroup(box);
    auto* a = new QRadioButton("\"Nebrix Tracker II 2.0 module:\" where possible", box);
    auto* b = new QRadioButton("\"ProTracker 3.x compilation of\" always", box);
    // InitTrack picks the button by these ids: 0 when NebrixModuleHeader is set, 1 when it is not.
    headerGroup_->addButton(a, 0);
    headerGroup_->addButton(b, 1);
    l->addWidget(a);
    l->addWidget(b);
    box->setEnabled(false);  // changed through the undo history, which comes with the editors
    v->addWidget(box);
  }
  {
    auto* box = new QGroupBox(" Features level ", page);
    auto* l = new QVBoxLayout(box);
    featuresGroup_ = new QButtonGroup(box);
    int i = 0;
    // The order matters: the ids 0, 1 and 2 given here are matched with the module's FeaturesLevel
    // in InitTrack.
    for (const char* t : {"Pro Tracker 3.5", "Nebrix Tracker II (PT 3.6)", "Pro Tracker 3.7"}) {
      auto* r = new QRadioButton(t, box);
      featuresGroup_->addButton(r, i++);
      l->addWidget(r);
    }
    box->setEnabled(false);
    v->addWidget(box);
  }
  v->addStretch(1);
  return scroll;
}

// Does nothing while the window is being filled or closed, or when the frequency is the same
// already, so that choosing the present value again is not an edit.
void TMDIChild::ApplyIntFreq(int intFreq) {
  if (!Ready || Closing || intFreq == module_->IntFreq) return;
  module_->IntFreq = intFreq;
  // The linked windows get the value straight into their modules and then show it. Checking a
  // radio button from code does not emit idClicked, so they do not call ApplyIntFreq in their
  // turn.
  for (TMDIChild* p : TSPartners)
    if (p) {
      p->module_->IntFreq = intFreq;
      p->ShowIntFreq();
      p->UpdateReadouts();
    }
  speedBox_->SetIntFreq(intFreq);
  MarkModified();
  UpdateReadouts();
}

void TMDIChild::ShowChipFreq() {
  for (int i = 0; i < kManualChipFreq; ++i)
    if (kChipFreqs[i].value == module_->ChipFreq) {
      chipFreqGroup_->button(i)->setChecked(true);
      return;
    }
  // A frequency missing from the table is shown as a manual one. For a listed frequency the method
  // has returned above, and the field keeps whatever text it had.
  chipFreqGroup_->button(kManualChipFreq)->setChecked(true);
  chipFreqManual_->setText(QString::number(module_->ChipFreq));
}

void TMDIChild::ShowIntFreq() {
  for (int i = 0; i < kManualIntFreq; ++i)
    if (kIntFreqs[i].value == module_->IntFreq) {
      intFreqGroup_->button(i)->setChecked(true);
      return;
    }
  intFreqGroup_->button(kManualIntFreq)->setChecked(true);
  // A field with the focus keeps its text, so that a number being typed is not rewritten under the
  // cursor. Otherwise 48500 shows as "48,5".
  if (!intFreqManual_->hasFocus())
    intFreqManual_->setText(QString::number(module_->IntFreq / 1000.0).replace('.', ','));
}

// ---- Info page ----

QWidget* TMDIChild::BuildInfoPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  auto* h = new QHBoxLayout;
  h->addWidget(Placeholder("B", "Bold", page));
  h->addWidget(Placeholder("I", "Italic", page));
  h->addWidget(Placeholder("U", "Underline", page));
  showInfo_ = new QCheckBox("Show info when track is loaded", page);
  h->addWidget(showInfo_);
  h->addStretch(1);
  h->addWidget(Placeholder("View", "Show the track information", page));
  v->addLayout(h);
  infoText_ = new QTextEdit(page);
  infoText_->setReadOnly(true);
  infoText_->setAcceptRichText(false);
  QFont f("Courier New");
  f.setPixelSize(16);
  infoText_->setFont(f);
  infoText_->setStyleSheet("QTextEdit { background: #FFF8DC; }");
  v->addWidget(infoText_, 1);
  connect(showInfo_, &QCheckBox::toggled, this, [this](bool on) {
    // toggled is emitted for setChecked too, so Ready is needed here to keep InitTrack from
    // marking the module as modified.
    if (!Ready || on == module_->ShowInfo) return;
    module_->ShowInfo = on;
    for (TMDIChild* p : TSPartners)
      if (p) p->module_->ShowInfo = on;
    MarkModified();
  });
  return page;
}

// ---- Showing the module ----

void TMDIChild::InitTrack() {
  const bool wasReady = Ready;
  Ready = false;
  titleEdit_->setText(QString::fromStdString(module_->Title));
  authorEdit_->setText(QString::fromStdString(module_->Author));
  speedBox_->SetIntFreq(module_->IntFreq);
  speedBox_->setValue(module_->Speed);
  toneTableBox_->setValue(module_->NoteTable);
  UpdateToneTableHint();
  ShowChipFreq();
  ShowIntFreq();
  headerGroup_->button(module_->NebrixModuleHeader ? 0 : 1)->setChecked(true);
  // The group has no button for an id outside 0..2 and would return null, so a level out of range
  // selects the nearest one.
  featuresGroup_->button(std::clamp(module_->FeaturesLevel, 0, 2))->setChecked(true);
  infoText_->setPlainText(QString::fromStdString(module_->Info));
  showInfo_->setChecked(module_->ShowInfo);
  positions_->SetModule(module_.get());
  sampleBox_->setValue(1);
  // Called outright because setValue emits nothing when the box already stands at 1, and the page
  // would then keep its old contents. The ornament below is handled the same way.
  ShowSample(1);
  ornamentBox_->setValue(1);
  ShowOrnament(1);
  // Set before ShowPatternInEditor, which passes PositionNumber on to the editor.
  PositionNumber = 0;
  positions_->Select(0);
  // With an empty position list the window shows pattern 0.
  int pattern = module_->Positions.Length > 0 ? module_->Positions.Value[0] : 0;
  ShowPatternInEditor(pattern, 0);
  RefreshPositionsScroll();
  Ready = wasReady;
  UpdateReadouts();
}

void TMDIChild::UpdateToneTableHint() {
  const int n = module_->NoteTable;
  // Only the lookup of the name is clamped to 0..5; the number in the hint is the one the module
  // holds.
  QString hint = QString("Table #%1: %2").arg(n).arg(kNoteTableNames[std::clamp(n, 0, 5)]);
  toneTableBox_->setToolTip(hint);
}

void TMDIChild::RefreshPositionsScroll() {
  // The bar's value is the first visible column: 40 columns with 16 visible give a range of 0..24.
  // When all columns fit, the range is 0..0.
  int max = std::max(0, positions_->ColumnCount() - positions_->VisibleCells());
  positionsScroll_->setRange(0, max);
  positionsScroll_->setPageStep(positions_->VisibleCells());
  positionsScroll_->setValue(positions_->FirstVisible());
}

// Makes a pattern the current one without touching PositionNumber or the read-outs, which the
// callers bring up to date. PatternNumber is set first because ApplyAutoHighlight reads it to find
// the pattern's length.
void TMDIChild::ShowPatternInEditor(int number, int line) {
  PatternNumber = number;
  tracks_->SetPattern(number, PositionNumber);
  const TPattern* p =
      number >= 0 && number < kMaxPatterns ? module_->Patterns[number].get() : nullptr;
  {
    // The box cannot hold a number out of range and shows the nearest one. Without the blocker, -1
    // would appear as 0, the handler would find it different from PatternNumber, and the window
    // would switch to pattern 0.
    QSignalBlocker block(patternBox_);
    patternBox_->setValue(std::clamp(number, 0, kMaxPatterns - 1));
  }
  // A pattern that does not exist counts as 64 lines, here and in ApplyAutoHighlight.
  lengthBox_->setValue(p ? p->Length : 64);
  ApplyAutoHighlight();
  tracks_->View().ShowLine(line);
  tracks_->Repaint();
}

void TMDIChild::ApplyAutoHighlight() {
  if (!highlightAuto_->isChecked()) return;
  const TPattern* p = PatternNumber >= 0 && PatternNumber < kMaxPatterns
                          ? module_->Patterns[PatternNumber].get()
                          : nullptr;
  int step = AutoHighlightStep(p ? p->Length : 64);
  // The box is changed silently and the step goes to the view by the direct call below, which also
  // tells whether a repaint is needed.
  QSignalBlocker block(highlightBox_);
  highlightBox_->setValue(step);
  if (tracks_->View().SetHighlightStep(step)) tracks_->Repaint();
}

void TMDIChild::SelectPosition(int index) {
  const int length = module_->Positions.Length;
  // The index may be equal to the length, which is the free cell right after the last position,
  // unless the list is full. With 5 positions an index of 9 becomes 5; with none it is 0.
  index = std::clamp(index, 0, std::max(0, std::min(length, kMaxPositions - 1)));
  PositionNumber = index;
  positions_->Select(index);
  RefreshPositionsScroll();
  // The free cell has no pattern, so the editor keeps the one it shows and is only told the new
  // position.
  if (index < length)
    ShowPatternInEditor(module_->Positions.Value[index], 0);
  else
    tracks_->SetPattern(PatternNumber, PositionNumber), tracks_->Repaint();
  UpdateReadouts();
  emit PositionChanged();
}

// The position stays selected. If it holds a different pattern, UpdateReadouts finds the mismatch
// and counts from the start of the position instead of to the line.
void TMDIChild::ShowPattern(int number) {
  ShowPatternInEditor(number, 0);
  UpdateReadouts();
}

// Follows the player. Position, pattern box, length and highlight are touched only when they
// differ from what is shown, so a step within the same pattern just moves the line and the
// read-outs.
void TMDIChild::ShowPlayingLine(int position, int line, int pattern, bool patternMode) {
  // A position of kMaxPositions or more keeps the present selection; the editor below is given
  // PositionNumber, not this argument.
  if (position < kMaxPositions && position != PositionNumber) {
    PositionNumber = position;
    positions_->Select(position);
    RefreshPositionsScroll();
  }
  // Must stand before the lookup in Patterns, which has no entry for such a number.
  if (pattern >= kMaxPatterns) return;
  if (pattern != PatternNumber) {
    PatternNumber = pattern;
    // In pattern mode the pattern box keeps its number, while the length and the highlight step
    // still follow.
    if (!patternMode) {
      QSignalBlocker block(patternBox_);
      patternBox_->setValue(pattern);
    }
    const TPattern* p = module_->Patterns[pattern].get();
    lengthBox_->setValue(p ? p->Length : 64);
    ApplyAutoHighlight();
  }
  tracks_->ShowPlayingLine(PositionNumber, line, pattern);
  UpdateReadouts();
}

// Locks the controls that would change the view while it follows the player. The editor itself is
// disabled only if lockEditor is set. RestoreAfterPlay is the counterpart, and a control added
// here has to be released there.
void TMDIChild::DisableForPlay(bool lockEditor) {
  IsPlaying = true;
  following_ = true;
  tracks_->View().FollowingPlayback = true;
  tracks_->View().CollapseSelection();
  patternBox_->setEnabled(false);
  lengthBox_->setEnabled(false);
  envelopeAsNote_->setEnabled(false);
  if (lockEditor) tracks_->setEnabled(false);
  positions_->SetRangeSelection(false);
}

void TMDIChild::RestoreAfterPlay() {
  IsPlaying = false;
  following_ = false;
  tracks_->View().FollowingPlayback = false;
  patternBox_->setEnabled(true);
  lengthBox_->setEnabled(true);
  envelopeAsNote_->setEnabled(true);
  // Done whether or not the editor was locked. It must come before setFocus, because a disabled
  // widget does not accept the keyboard focus.
  tracks_->setEnabled(true);
  positions_->SetRangeSelection(true);
  if (ShowsPatternsPage()) tracks_->setFocus();
  tracks_->Repaint();
}

void TMDIChild::SetEnvelopeAsNote(bool on) {
  // If the box differs, setChecked emits toggled, which calls this method again; that inner call
  // finds the box already right, so it goes no deeper.
  if (envelopeAsNote_->isChecked() != on) envelopeAsNote_->setChecked(on);
  tracks_->View().options.envelopeAsNote = on;
  tracks_->Repaint();
}

void TMDIChild::SetChannelAllocation(const std::array<int, 3>& allocation) {
  auto& view = tracks_->View();
  // The cursor stays on the same chip channel: its column moves with the mapping.
  const int column = view.CursorColumn;
  if (column >= 8) {
    // Read before the new allocation is stored, since it has to be the channel under the cursor in
    // the old order.
    const int chan = view.ChannelUnderCursor();
    // The first 8 columns belong to no channel, and each channel takes 14. Column 25 has offset 3
    // in the second channel, as 25 - 8 = 17 and 17 % 14 = 3; if that channel moves to the first
    // place, the cursor goes to NoteColumn(0) + 3.
    const int offset = (column - 8) % 14;
    for (int k = 0; k < 3; ++k)
      if (allocation[k] == chan) view.CursorColumn = NoteColumn(k) + offset;
  }
  view.options.channelAllocation = allocation;
  settings_.channelAllocation = allocation;
  view.CollapseSelection();
  AlignChannelBoxes();
  tracks_->Repaint();
}

// Sizes the boxes in characters of the editor's font, so it has to run again when the font, the
// prefix or the allocation changes. With 10 pixel characters and a prefix of 4, the highlight box
// is 12 * 10 - 5 = 115 pixels wide and each channel box 140.
void TMDIChild::AlignChannelBoxes() {
  const auto& view = tracks_->View();
  const int cw = view.CharWidth;
  highlightGroup_->setFixedWidth((view.PrefixWidth() + 8) * cw - cw / 2);
  for (int k = 0; k < 3; ++k) {
    channelBoxes_[k]->setFixedWidth(14 * cw);
    channelButtons_[k]->setText(ChannelName(view.options.channelAllocation[k]));
  }
}

void TMDIChild::SetTheme(const TColorTheme& theme) {
  tracks_->SetTheme(theme);
}

// Called after each edit. BackupPending is set every time, because a backup clears it while
// Modified stays on; ModifiedChanged is emitted only for the first edit after a save.
void TMDIChild::MarkModified() {
  if (!Ready) return;
  const bool changed = !Modified;
  Modified = true;
  BackupPending = true;
  if (changed) emit ModifiedChanged();
}

void TMDIChild::UpdateReadouts() {
  // The bound is tested first because PositionNumber may stand on the free cell after the last
  // position, where there is no pattern to compare.
  const bool patternOfPosition = PositionNumber < module_->Positions.Length &&
                                 module_->Positions.Value[PositionNumber] == PatternNumber;
  TPositionReadouts r =
      PositionReadouts(*module_, PositionNumber, CurrentLine(), patternOfPosition);
  countsReadout_ = QString::fromStdString(r.counts);
  timesReadout_ = QString::fromStdString(r.times);
  emit ReadoutsChanged(countsReadout_, timesReadout_);
}

// ---- Saving ----

bool TMDIChild::SavePT3(const QString& path, bool asText, const QString& demoFolder) {
  // This window's module comes first in the file, followed by those of its partners.
  std::vector<const TModule*> modules{module_.get()};
  for (TMDIChild* p : TSPartners)
    if (p) modules.push_back(p->module_.get());
  try {
    SaveModules(path.toStdString(), modules, asText);
  } catch (const ESaveError& e) {
    // Returns before any window's state is touched, so after a failed save the modules still count
    // as modified and keep their file names.
    ShowMessage(this, TMessageKind::kError, QString::fromStdString(e.Caption()),
                QString::fromUtf8(e.what()));
    return false;
  }
  // The file holds the modules of all these windows, so each of them is now unmodified and takes
  // the file's name. ModifiedChanged comes last, when the listeners can already see the new flags
  // and caption.
  for (TMDIChild* w : {this, TSPartners[0], TSPartners[1]}) {
    if (!w) continue;
    w->SavedAsText = asText;
    w->Modified = false;
    w->BackupPending = false;
    w->SetFileName(path, demoFolder);
    emit w->ModifiedChanged();
  }
  emit FileSaved(path);
  return true;
}

// Returns true if nothing is left to save, also when no file was written. A change in a partner is
// enough for saving, since the group shares one file.
bool TMDIChild::SaveModule(const QString& demoFolder, const QString& proposalFolder) {
  bool anyModified = Modified;
  for (TMDIChild* p : TSPartners) anyModified = anyModified || (p && p->Modified);
  if (!anyModified) return true;
  // There is no name for a new module and, by SetFileName, none for a demo song.
  if (FileName.isEmpty()) return SaveModuleAs(demoFolder, proposalFolder);
  const std::string target = WithExtension(FileName.toStdString(), SavedAsText ? ".nx2" : ".pt3");
  return SavePT3(QString::fromStdString(target), SavedAsText, demoFolder);
}

bool TMDIChild::SaveModuleAs(const QString& demoFolder, const QString& proposalFolder) {
  QString proposal = FileName;
  for (TMDIChild* p : TSPartners)
    if (proposal.isEmpty() && p) proposal = p->FileName;
  // Proposes this window's file, else that of the first partner having one, else a name made from
  // the window's number, such as MyBestTrack3.
  if (proposal.isEmpty())
    proposal = QDir(proposalFolder).filePath(QString("MyBestTrack%1").arg(WindowNumber));
  const QString textFilter = "Nebrix Tracker module (*.nx2)";
  const QString pt3Filter = "Pro Tracker 3.xx files (*.pt3)";
  QString chosenFilter = SavedAsText ? textFilter : pt3Filter;
  QString name = QFileDialog::getSaveFileName(this, "Save module as", proposal,
                                              textFilter + ";;" + pt3Filter, &chosenFilter);
  // An empty name means that the dialog was cancelled. Through MayClose the false also keeps the
  // window open.
  if (name.isEmpty()) return false;
  // The filter picked in the dialog decides the format, and the extension is then made to agree
  // with it.
  const bool asText = chosenFilter != pt3Filter;
  const std::string target = WithExtension(name.toStdString(), asText ? ".nx2" : ".pt3");
  return SavePT3(QString::fromStdString(target), asText, demoFolder);
}

bool TMDIChild::SaveModuleBackup() {
  // A backup needs unsaved changes, a file to stand beside and a number from SetFileName.
  if (!Modified || FileName.isEmpty() || DemoSong || BackupVersion <= 0) return false;
  std::vector<const TModule*> modules{module_.get()};
  for (TMDIChild* p : TSPartners)
    if (p) modules.push_back(p->module_.get());
  try {
    // Written in the text form whatever the format of the module's own file. Modified stays set,
    // because a backup does not replace saving.
    SaveModules(BackupFileName(FileName.toStdString(), BackupVersion), modules, true);
  } catch (const ESaveError&) {
    // Fails without a message; BackupPending stays set, so the backup still counts as due.
    return false;
  }
  BackupPending = false;
  return true;
}

bool TMDIChild::MayClose(const QString& demoFolder, const QString& proposalFolder) {
  if (!Modified) return true;
  auto answer = ShowMessage(this, TMessageKind::kQuestion, "Nebrix Tracker",
                            "Edition " + caption_ + " is changed. Save it now?",
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel) return false;
  // A failed save or a cancelled file dialog gives false as well, so the window stays open and the
  // changes are not lost.
  if (answer == QMessageBox::Yes) return SaveModule(demoFolder, proposalFolder);
  return true;
}

void TMDIChild::closeEvent(QCloseEvent* event) {
  // CloseQueryDone skips the question, for a close that has already been agreed on.
  if (!CloseQueryDone && !MayClose(DemoFolder, ProposalFolder)) {
    event->ignore();
    return;
  }
  // From here on the handlers of the chip and interrupt frequency leave the module alone.
  Closing = true;
  event->accept();
}

}  // namespace nebrix
