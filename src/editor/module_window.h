// The module window (TMDIChild): one module with its five pages. The Patterns page holds the
// pattern box, the speed and tone table boxes, the song title and author, the positions list,
// the highlight box, the channel boxes, the pattern editor and its options bar.
#pragma once

#include <QFont>
#include <QSpinBox>
#include <QWidget>
#include <array>
#include <memory>

#include "editor/theme_colours.h"
#include "model/module.h"
#include "player/playback.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTabWidget;
class QTextEdit;
class QToolButton;

namespace nebrix {

class TPositionsGrid;
class TTracks;

// The speed box: the plain speed while it has the focus, "speed / tempo" otherwise.
class TSpeedBox : public QSpinBox {
  Q_OBJECT

 public:
  explicit TSpeedBox(QWidget* parent = nullptr);
  void SetIntFreq(int intFreq);

 protected:
  QString textFromValue(int value) const override;
  int valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int intFreq_ = 48828;
};

// Choices of the window that come from the program's settings.
struct TWindowSettings {
  bool envelopeAsNote = false;
  bool decBaseLines = false;
  bool decBaseNoise = false;
  bool disableSeparators = false;
  int centerOffset = 0;
  int positionSize = 2;
  std::array<int, 3> channelAllocation{0, 1, 2};
  QFont patternFont;
};

class TMDIChild : public QWidget, public IPlayWindow {
  Q_OBJECT

 public:
  TMDIChild(std::unique_ptr<TModule> module, const TWindowSettings& settings,
            QWidget* parent = nullptr);
  ~TMDIChild() override;

  // IPlayWindow.
  TModule* Module() const override { return module_.get(); }
  IPlayWindow* TSPartner(int index) const override { return TSPartners[index]; }
  int SelectedPosition() const override { return PositionNumber; }
  int CurrentPattern() const override { return PatternNumber; }
  int CurrentLine() const override;

  // Attributes the main window reads and writes.
  QString FileName;
  bool Modified = false;
  bool BackupPending = false;
  bool Closing = false;
  bool StartupModule = false;
  bool DemoSong = false;
  bool SavedAsText = true;
  int WindowNumber = 0;
  std::array<TMDIChild*, 2> TSPartners{};
  int ChipNumber = 1;
  bool IsPlaying = false;
  bool Ready = false;
  int BackupVersion = 1;
  int PositionNumber = 0;
  int PatternNumber = 0;
  // The demo songs folder and the folder Save As proposes, given by the main window.
  QString DemoFolder;
  QString ProposalFolder;

  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);
  // Takes a file name after loading or saving. A file inside demoFolder makes the window a demo
  // song: it keeps no file name, so Save asks for one, and it gets no backups.
  void SetFileName(const QString& path, const QString& demoFolder);

  // Shows the module in every box (after loading).
  void InitTrack();
  // Selects a position and shows its pattern with line 0 on the centre row.
  void SelectPosition(int index);
  // Shows any pattern 0..84 without changing the positions list.
  void ShowPattern(int number);
  // While this window plays: the position, pattern and line being heard.
  void ShowPlayingLine(int position, int line, int pattern, bool patternMode);

  // Locks the controls that must not change while the module plays, and unlocks them.
  void DisableForPlay(bool lockEditor);
  void RestoreAfterPlay();

  void SetEnvelopeAsNote(bool on);
  void SetChannelAllocation(const std::array<int, 3>& allocation);
  void SetTheme(const TColorTheme& theme);

  // The module changed: Modified and BackupPending are set.
  void MarkModified();

  // Writes this window's song (with its Turbo Sound partners) to path as text or PT3; on
  // success every window of the group takes the name and loses its modified marks. Failures are
  // shown in message boxes.
  bool SavePT3(const QString& path, bool asText, const QString& demoFolder);
  // Save: to the file name (extension by the save format), or Save As without one.
  bool SaveModule(const QString& demoFolder, const QString& proposalFolder);
  bool SaveModuleAs(const QString& demoFolder, const QString& proposalFolder);
  // Writes the numbered backup beside the file; clears BackupPending.
  bool SaveModuleBackup();

  TTracks* Tracks() const { return tracks_; }
  TPositionsGrid* PositionsGrid() const { return positions_; }
  QTabWidget* Pages() const { return pages_; }
  TSpeedBox* SpeedBox() const { return speedBox_; }
  QSpinBox* HighlightBox() const { return highlightBox_; }
  QToolButton* HighlightAuto() const { return highlightAuto_; }
  bool ShowsPatternsPage() const;

  // Recomputes the two status read-outs and announces them.
  void UpdateReadouts();
  const QString& CountsReadout() const { return countsReadout_; }
  const QString& TimesReadout() const { return timesReadout_; }

  // Asks "Edition ... is changed. Save it now?" for a changed module; false on Cancel or a
  // failed save.
  bool MayClose(const QString& demoFolder, const QString& proposalFolder);
  // The close query has already been answered (the main window asked first).
  bool CloseQueryDone = false;

 signals:
  void ReadoutsChanged(const QString& counts, const QString& times);
  void HelpTextChanged(const QString& text);
  void CaptionChanged();
  void ModifiedChanged();
  void FileSaved(const QString& path);
  void PositionChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildPatternsPage();
  QWidget* BuildSamplesPage();
  QWidget* BuildOrnamentsPage();
  QWidget* BuildOptionsPage();
  QWidget* BuildInfoPage();
  void ShowPatternInEditor(int number, int line);
  void ApplyAutoHighlight();
  void ShowSample(int n);
  void ShowOrnament(int n);
  void ShowChipFreq();
  void ShowIntFreq();
  void ApplyIntFreq(int intFreq);
  void RefreshPositionsScroll();
  void UpdateToneTableHint();
  void AlignChannelBoxes();

  std::unique_ptr<TModule> module_;
  TWindowSettings settings_;
  QString caption_;
  bool following_ = false;
  QString countsReadout_, timesReadout_;

  QTabWidget* pages_ = nullptr;
  TTracks* tracks_ = nullptr;
  TPositionsGrid* positions_ = nullptr;
  QScrollBar* positionsScroll_ = nullptr;
  QSpinBox* patternBox_ = nullptr;
  QSpinBox* lengthBox_ = nullptr;
  TSpeedBox* speedBox_ = nullptr;
  QSpinBox* toneTableBox_ = nullptr;
  QLineEdit* titleEdit_ = nullptr;
  QLineEdit* authorEdit_ = nullptr;
  QToolButton* shadowButton_ = nullptr;
  QGroupBox* highlightGroup_ = nullptr;
  std::array<QGroupBox*, 3> channelBoxes_{};
  std::array<QToolButton*, 3> channelButtons_{};
  QToolButton* highlightAuto_ = nullptr;
  QSpinBox* highlightBox_ = nullptr;
  QCheckBox* envelopeAsNote_ = nullptr;
  QCheckBox* lastNoteParams_ = nullptr;
  QCheckBox* moveBetweenPatterns_ = nullptr;
  QSpinBox* sampleBox_ = nullptr;
  QSpinBox* sampleLength_ = nullptr;
  QSpinBox* sampleLoop_ = nullptr;
  QPlainTextEdit* sampleText_ = nullptr;
  QSpinBox* ornamentBox_ = nullptr;
  QSpinBox* ornamentLength_ = nullptr;
  QSpinBox* ornamentLoop_ = nullptr;
  QPlainTextEdit* ornamentText_ = nullptr;
  QButtonGroup* chipFreqGroup_ = nullptr;
  QLineEdit* chipFreqManual_ = nullptr;
  QButtonGroup* intFreqGroup_ = nullptr;
  QLineEdit* intFreqManual_ = nullptr;
  QButtonGroup* headerGroup_ = nullptr;
  QButtonGroup* featuresGroup_ = nullptr;
  QTextEdit* infoText_ = nullptr;
  QCheckBox* showInfo_ = nullptr;
};

}  // namespace nebrix
