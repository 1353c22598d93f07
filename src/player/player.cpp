/*
 * Turns the rows and instruments of a module into sound chip register values, one interrupt at a
 * time. PlayModule walks the positions list on top of PlayLine, which reads a row when the delay
 * counter reaches zero and otherwise lets the current one sound on. ComputeFrame then advances the
 * three channels and fills the registers, notifying Events if it is set. Counters and slides
 * belong to the selected chip, but the sample, ornament, volume and envelope switch of a channel
 * are kept in the module, so playing changes the module.
 */
#include "player/player.h"

#include "model/note_tables.h"

namespace nebrix {

namespace {

// Note after adding an ornament offset: the sum is taken as a signed byte, then clamped to 0..95.
int ClampNote(int sum) {
  // A sum of 100 stays positive and ends at 95, while 135 becomes -121 as a signed byte and ends
  // at 0.
  int n = static_cast<int8_t>(static_cast<uint8_t>(sum & 0xFF));
  if (n < 0) return 0;
  if (n > kMaxNote) return kMaxNote;
  return n;
}

const TSample* SampleOf(const TModule& m, int s) {
  return s <= kPreviewSlot ? m.Samples[s].get() : nullptr;
}
const TOrnament* OrnamentOf(const TModule& m, int o) {
  return o <= kPreviewSlot ? m.Ornaments[o].get() : nullptr;
}

}  // namespace

void Player::SetPattern(int p) {
  State().CurrentPattern = p;
  State().CurrentLine = 0;
}

// Does nothing on an empty list; otherwise i must be a valid index, as it isn't checked here.
void Player::SetPosition(int i) {
  if (!CurrentModule || CurrentModule->Positions.Length == 0) return;
  TChipState& st = State();
  st.CurrentPosition = i;
  st.CurrentPattern = CurrentModule->Positions.Value[i];
  st.CurrentLine = 0;
}

void Player::ResetChip(bool resetInstruments) {
  ResetRegisters(CurrentChip);
  TChipState& st = State();
  // The next PlayLine counts this down to 0 and so reads a row at once.
  st.DelayCounter = 1;
  st.AddToNoise = 0;
  st.EnvBase = 0;
  st.IntCount = 0;
  st.CurrentLine = 0;
  for (TChannelState& ch : st.Chan) {
    ch.PosInSample = 0;
    ch.PosInOrnament = 0;
    ch.Note = 0;
    ch.ToneSlideCount = 0;
    ch.CurrentToneSliding = 0;
    ch.OnOffCounter = 0;
    ch.ToneAccumulator = 0;
    ch.Tone = 0;
    ch.AmplitudeSliding = 0;
    ch.EnvelopeSliding = 0;
    ch.NoiseSliding = 0;
    ch.SoundEnabled = false;
  }
  if (resetInstruments && CurrentModule) {
    for (TModuleChannel& i : CurrentModule->Chans) {
      i.Sample = 1;
      i.EnvelopeEnabled = false;
      i.Ornament = 0;
      i.Volume = 15;
    }
  }
}

void Player::InterpretCell(const TChannelLine& cell, int channel, uint16_t linePeriod) {
  TModule& m = *CurrentModule;
  TChipState& st = State();
  TChannelState& ch = st.Chan[channel];
  TModuleChannel& inst = m.Chans[channel];

  // Saved because a note on this row overwrites both, and command 3 needs the old values to slide
  // from.
  const int16_t prevSliding = ch.CurrentToneSliding;
  const uint8_t prevNote = ch.Note;
  const bool hasNote = cell.Note >= 0;
  const bool noteOrOff = hasNote || cell.Note == kSoundOff;

  if (noteOrOff) {
    if (hasNote) {
      ch.SoundEnabled = true;
      ch.Note = static_cast<uint8_t>(cell.Note);
    } else {
      ch.SoundEnabled = false;
    }
    ch.PosInSample = 0;
    ch.PosInOrnament = 0;
    ch.ToneSlideCount = 0;
    ch.CurrentToneSliding = 0;
    ch.ToneAccumulator = 0;
    ch.AmplitudeSliding = 0;
    ch.EnvelopeSliding = 0;
    ch.NoiseSliding = 0;
    ch.OnOffCounter = 0;
    // A sample number counts only beside a note or a sound off; on other rows it is ignored.
    if (cell.Sample != 0) inst.Sample = cell.Sample;
  }

  // With any envelope value from 1 to 15 the ornament is taken even when it is 0, which is how a
  // row returns to ornament 0. Without one, 0 means no change.
  if (cell.Envelope >= 1 && cell.Envelope <= 14) {
    inst.EnvelopeEnabled = true;
    st.EnvBase = linePeriod;
    SetEnvelopeShape(CurrentChip, cell.Envelope);
    inst.Ornament = cell.Ornament;
    ch.PosInOrnament = 0;
    st.CurEnvSlide = 0;
    st.EnvDelayCounter = 0;
  } else if (cell.Envelope == 15) {
    inst.EnvelopeEnabled = false;
    inst.Ornament = cell.Ornament;
    ch.PosInOrnament = 0;
  } else if (cell.Ornament != 0) {
    inst.Ornament = cell.Ornament;
    ch.PosInOrnament = 0;
  }

  if (cell.Volume > 0) inst.Volume = cell.Volume;

  switch (cell.Command) {
    case 1:
    case 2:
      ch.ToneSlideDelay = cell.Delay;
      // From level 2 on, a delay of 0 gives a single step after one interrupt: the count starts at
      // 1 and is then reloaded from ToneSlideDelay, still 0. Below that level a delay of 0 gives
      // no slide.
      ch.ToneSlideCount =
          static_cast<int8_t>(cell.Delay == 0 && m.FeaturesLevel >= 2 ? 1 : cell.Delay);
      ch.ToneSlideStep = static_cast<int16_t>(cell.Command == 1 ? cell.Parameter : -cell.Parameter);
      ch.Portamento = 0;
      ch.OnOffCounter = 0;
      break;
    case 3: {
      if (cell.Note == kSoundOff) break;
      // Without a note the target is the current note, so ToneDelta is 0 and the slide brings an
      // existing offset back to zero. Level 0 has no such slide.
      if (cell.Note == kNoNote && m.FeaturesLevel < 1) break;
      ch.ToneSlideDelay = cell.Delay;
      ch.ToneSlideCount = static_cast<int8_t>(cell.Delay);
      ch.ToneSlideStep = cell.Parameter;
      ch.ToneDelta = static_cast<int16_t>(NoteToTone(m.NoteTable, ch.Note) -
                                          NoteToTone(m.NoteTable, prevNote));
      ch.SlideToNote = ch.Note;
      // The old note goes on sounding under the slide; ChannelStep switches to SlideToNote on
      // arrival.
      ch.Note = prevNote;
      if (m.FeaturesLevel >= 1) ch.CurrentToneSliding = prevSliding;
      if (ch.ToneDelta - ch.CurrentToneSliding < 0)
        ch.ToneSlideStep = static_cast<int16_t>(-ch.ToneSlideStep);
      ch.Portamento = 1;
      ch.OnOffCounter = 0;
      break;
    }
    case 4:
      // Commands run after the note has reset the positions, so this offset survives. A position
      // past the sample's end gives one silent interrupt, then the loop.
      ch.PosInSample = cell.Parameter;
      break;
    case 5:
      ch.PosInOrnament = cell.Parameter;
      break;
    case 6:
      // Parameter 50 gives 3 interrupts on and 2 off. A zero duration stops the switching when its
      // turn comes.
      ch.OffDuration = cell.Parameter % 16;
      ch.OnDuration = cell.Parameter / 16;
      ch.OnOffCounter = static_cast<int8_t>(ch.OnDuration);
      ch.ToneSlideCount = 0;
      ch.CurrentToneSliding = 0;
      break;
    case 9:
    case 10:
      st.EnvDelay = cell.Delay;
      st.EnvDelayCounter = static_cast<int8_t>(cell.Delay);
      st.EnvSlideAdd = static_cast<int16_t>(cell.Command == 9 ? cell.Parameter : -cell.Parameter);
      break;
    case 11:
      if (cell.Parameter != 0) st.Delay = cell.Parameter;
      break;
    default:
      break;
  }
}

void Player::InterpretLine(const TPatternLine& line) {
  State().NoiseBase = line.Noise;
  // Channels go in order A, B, C, so for values shared by the chip, such as speed and envelope
  // base, the last channel that sets one wins.
  for (int c = 0; c < 3; ++c) InterpretCell(line.Channel[c], c, line.Envelope);
}

int Player::PlayLine() {
  if (!CurrentModule) return kPlayInterrupt;
  TChipState& st = State();
  // The test line sounds only its channel A cell, on TestLineChannel. Neither line nor delay
  // counter moves, so another call reads the same row again.
  if (st.CurrentPattern == kTestLinePattern) {
    const TPattern* test = CurrentModule->Patterns[kTestLinePattern].get();
    if (test && st.CurrentLine >= 0 && st.CurrentLine < kMaxPatternLength) {
      const TPatternLine& line = test->Items[st.CurrentLine];
      st.NoiseBase = line.Noise;
      InterpretCell(line.Channel[0], TestLineChannel, line.Envelope);
    }
    ComputeFrame();
    return kPlayInterrupt;
  }
  // While a line is held the counter stands still, so no new row is read but the frames go on.
  if (!(HoldLine.load(std::memory_order_relaxed) && SoundPlaying.load(std::memory_order_relaxed)))
    --st.DelayCounter;
  if (st.DelayCounter != 0) {
    ComputeFrame();
    return kPlayInterrupt;
  }
  const TPattern* pat = st.CurrentPattern >= 0 && st.CurrentPattern < kMaxPatterns
                            ? CurrentModule->Patterns[st.CurrentPattern].get()
                            : nullptr;
  // No interrupt is computed and the counter stays at 0, so it has to run through its whole 8-bit
  // range before a row is looked for again.
  if (!pat) return kPlayNewLine;
  if (st.CurrentLine >= pat->Length || st.CurrentLine < 0) {
    // Lets the follow-up call, made by PlayModule or ChipStep within the same interrupt, read a
    // row immediately.
    st.DelayCounter = 1;
    return kPlayPatternEnd;
  }
  InterpretLine(pat->Items[st.CurrentLine]);
  ++st.CurrentLine;
  // Loaded after the row is interpreted, so a speed command already governs its own row. At speed
  // 6 the row lasts this interrupt and five more.
  st.DelayCounter = static_cast<int8_t>(st.Delay);
  ComputeFrame();
  return kPlayNewLine;
}

int Player::PlayModule() {
  if (!CurrentModule) return kPlayPositionsEnd;
  const TPositionList& pos = CurrentModule->Positions;
  if (pos.Length == 0) return kPlayPositionsEnd;
  int r = PlayLine();
  if (r != kPlayPatternEnd) return r;
  TChipState& st = State();
  ++st.CurrentPosition;
  if (st.CurrentPosition >= pos.Length) {
    // With 4 positions and Loop 1, the end of position 3 leads to position 1.
    st.CurrentPosition = pos.Loop;
    r = kPlayPositionsEnd;
  }
  st.CurrentPattern = pos.Value[st.CurrentPosition];
  st.CurrentLine = 0;
  // The pattern end produced no frame, so the new position's first line is played here; r still
  // tells the caller what was crossed.
  PlayLine();
  return r;
}

int Player::PlayNextPosition(bool loopingOn) {
  if (!CurrentModule) return kPlayInterrupt;
  const TPositionList& pos = CurrentModule->Positions;
  if (State().CurrentPosition + 1 < pos.Length)
    SetPosition(State().CurrentPosition + 1);
  else if (loopingOn)
    SetPosition(pos.Loop);
  else
    SetLine(0);
  return PlayLine();
}

// Collects the mixer's off bits in m. Each channel sets bits 8 (tone) and 64 (noise), then shifts
// m right once, so after three channels A, B and C hold bits 1, 2, 4 for tone and 8, 16, 32 for
// noise.
void Player::ChannelStep(int c, int& m) {
  const TModule& mod = *CurrentModule;
  TChipState& st = State();
  TChannelState& ch = st.Chan[c];
  const TModuleChannel& inst = mod.Chans[c];
  const TSample* s = SampleOf(mod, inst.Sample);
  const TOrnament* o = OrnamentOf(mod, inst.Ornament);

  if (ch.SoundEnabled) {
    const TSampleTick* tick = s && ch.PosInSample < s->Length ? &s->Items[ch.PosInSample] : nullptr;

    int t = 0;
    if (tick) {
      t = tick->ToneShift + ch.ToneAccumulator;
      // An accumulating shift of 2 gives 2, 4, 6 on successive ticks; otherwise the shift lasts
      // for its own tick only.
      if (tick->ToneAccumulate) ch.ToneAccumulator = static_cast<int16_t>(t);
    }

    int n = ch.Note;
    if (o && ch.PosInOrnament < o->Length) n += o->Items[ch.PosInOrnament];
    n = ClampNote(n);

    // The period is kept to 12 bits, so a sum of -3 wraps to 4093.
    ch.Tone =
        static_cast<uint16_t>((NoteToTone(mod.NoteTable, n) + t + ch.CurrentToneSliding) & 0xFFF);

    // Stepped after Tone is computed, so a step is heard from the next interrupt.
    if (ch.ToneSlideCount > 0) {
      if (--ch.ToneSlideCount == 0) {
        ch.CurrentToneSliding = static_cast<int16_t>(ch.CurrentToneSliding + ch.ToneSlideStep);
        ch.ToneSlideCount = static_cast<int8_t>(ch.ToneSlideDelay);
        // From period 400 to 300 with step 8, ToneDelta is -100. Twelve steps give -96 and the
        // thirteenth -104, which passes the target, so the exact new note replaces the offset.
        if (ch.Portamento == 1 &&
            ((ch.ToneSlideStep < 0 && ch.CurrentToneSliding <= ch.ToneDelta) ||
             (ch.ToneSlideStep >= 0 && ch.CurrentToneSliding >= ch.ToneDelta))) {
          ch.Note = ch.SlideToNote;
          ch.ToneSlideCount = 0;
          ch.CurrentToneSliding = 0;
        }
      }
    }

    if (tick) {
      int a = tick->Amplitude;
      if (tick->AmplitudeSlide) {
        if (tick->AmplitudeSlideUp) {
          if (ch.AmplitudeSliding < 15) ++ch.AmplitudeSliding;
        } else if (ch.AmplitudeSliding > -15) {
          --ch.AmplitudeSliding;
        }
      }
      a += ch.AmplitudeSliding;
      a = a < 0 ? 0 : a > 15 ? 15 : a;
      // Volume 8 with amplitude 8 gives 4. Bit 16, added afterwards, makes the channel follow the
      // envelope instead of this level.
      a = kVolumeTable[inst.Volume & 15][a];
      if (tick->EnvelopeOn && inst.EnvelopeEnabled) a += 16;

      // The same shift moves the envelope period when noise is off and the noise period when it is
      // on. Envelope shifts of the channels add up, while for noise the last channel replaces the
      // others.
      if (!tick->NoiseOn) {
        int8_t v = static_cast<int8_t>(tick->EnvNoiseShift + ch.EnvelopeSliding);
        if (tick->EnvNoiseAccumulate) ch.EnvelopeSliding = v;
        st.AddToEnv = static_cast<int8_t>(st.AddToEnv + v);
      } else {
        int8_t v = static_cast<int8_t>(tick->EnvNoiseShift + ch.NoiseSliding);
        st.AddToNoise = static_cast<uint8_t>(v);
        if (tick->EnvNoiseAccumulate) ch.NoiseSliding = v;
      }
      if (!tick->ToneOn) m |= 8;
      if (!tick->NoiseOn) m |= 64;
      ch.Amplitude = static_cast<uint8_t>(a);
    } else {
      ch.Amplitude = 0;
    }

    if (s) {
      ch.PrevPosInSample = ch.PosInSample;
      ++ch.PosInSample;
      if (ch.PosInSample >= s->Length) ch.PosInSample = s->Loop;
    }
    if (o) {
      ++ch.PosInOrnament;
      if (ch.PosInOrnament >= o->Length) ch.PosInOrnament = static_cast<uint8_t>(o->Loop);
    }
  } else {
    ch.Amplitude = 0;
  }

  // Runs for silent channels too, or the bits of the other channels would land in the wrong
  // places.
  m >>= 1;

  // Counts while the channel is off as well, since that is what turns it on again. Sample and
  // ornament stand still meanwhile.
  if (ch.OnOffCounter > 0) {
    if (--ch.OnOffCounter == 0) {
      ch.SoundEnabled = !ch.SoundEnabled;
      ch.OnOffCounter = static_cast<int8_t>(ch.SoundEnabled ? ch.OnDuration : ch.OffDuration);
    }
  }

  if (st.CurrentPattern == kTestLinePattern) return;

  bool tone = inst.ToneAllowed, noise = inst.NoiseAllowed, env = inst.EnvelopeAllowed;
  if (s && !s->Enabled) tone = noise = env = false;
  // After the shift this channel's bits are 4 and 32.
  if (!tone) m |= 4;
  if (!noise) m |= 32;
  if (!env) ch.Amplitude &= 15;
  // With tone and noise both off the chip would hold a constant level, so the channel is muted.
  // This applies only if a switch blocked something; a sample that turns both off itself keeps its
  // amplitude.
  if (!(tone && noise) && !(ch.Amplitude & 16) && (m & 4) && (m & 32)) ch.Amplitude = 0;
}

void Player::StoreMixerAmplitudes(uint8_t mixer) {
  TRegisters& r = Regs();
  const TChipState& st = State();
  r.Mixer = mixer;
  r.AmplitudeA = st.Chan[0].Amplitude;
  r.AmplitudeB = st.Chan[1].Amplitude;
  r.AmplitudeC = st.Chan[2].Amplitude;
  // Sent once mixer and amplitudes are all stored, so the listener sees a matching set.
  if (Events) Events->MixerAmplitudeChanged(CurrentChip);
}

void Player::ComputeFrame() {
  if (!CurrentModule) return;
  TChipState& st = State();
  // Counted once per frame; the rerolls use it to line up the chips.
  ++st.IntCount;
  st.AddToEnv = 0;
  int m = 0;
  for (int c = 0; c < 3; ++c) ChannelStep(c, m);

  TRegisters& r = Regs();
  r.ToneA = st.Chan[0].Tone;
  r.ToneB = st.Chan[1].Tone;
  r.ToneC = st.Chan[2].Tone;
  // AddToNoise holds negative shifts as a byte, and the remainder still fits: base 10 with -1 is
  // 10 + 255 = 265, which gives 9.
  r.Noise = static_cast<uint8_t>((st.NoiseBase + st.AddToNoise) % 32);
  r.Envelope = static_cast<uint16_t>(st.AddToEnv + st.CurEnvSlide + st.EnvBase);
  StoreMixerAmplitudes(static_cast<uint8_t>(m));

  // The slide moves after the period is stored, so it is heard from the next interrupt. A zero
  // delay stops it.
  if (st.EnvDelayCounter > 0) {
    if (--st.EnvDelayCounter == 0) {
      st.EnvDelayCounter = static_cast<int8_t>(st.EnvDelay);
      st.CurEnvSlide = static_cast<int16_t>(st.CurEnvSlide + st.EnvSlideAdd);
    }
  }
}

void Player::SetEnvelopeShape(int chip, uint8_t shape) {
  Registers[chip].EnvShape = shape;
  // Sent even for an unchanged shape, because writing the shape register restarts the envelope on
  // the chip.
  if (Events) Events->EnvelopeShapeSet(chip, shape);
}

void Player::ResetRegisters(int chip) {
  Registers[chip] = TRegisters{};
  SetEnvelopeShape(chip, 0);
  if (Events) {
    Events->RegistersReset(chip);
    Events->MixerAmplitudeChanged(chip);
  }
}

// Only the amplitudes are cleared; the next ComputeFrame for the chip sets them again.
void Player::SilenceChip(int chip) {
  TRegisters& r = Registers[chip];
  r.AmplitudeA = r.AmplitudeB = r.AmplitudeC = 0;
  if (Events) Events->MixerAmplitudeChanged(chip);
}

int Player::CurrentToneToNote(int period) const {
  return CurrentModule ? ToneToNote(CurrentModule->NoteTable, period) : 0;
}

}  // namespace nebrix
