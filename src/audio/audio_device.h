// The sound card behind one small interface: the list of output devices and one output stream
// that asks a renderer for each block of frames it is about to play. PortAudio does the work
// (ALSA, PulseAudio or PipeWire through ALSA, JACK).
#pragma once

#include <string>
#include <vector>

namespace nebrix {

// The device number that stands for the system's default output.
inline constexpr int kDefaultOutputDevice = -1;

struct TOutputDevice {
  int Number = kDefaultOutputDevice;  // what the WODevice setting holds
  std::string Name;
};

// The system default first (number -1), then every device that can play, numbered from 0.
// Reads the devices afresh unless a stream is open.
std::vector<TOutputDevice> ListOutputDevices();

// What the device's thread calls for each block of frames it is about to play. `dacDelay` is
// the time in seconds until the first of these frames reaches the converter (the device's play
// position as the driver reports it).
class IAudioRenderer {
 public:
  virtual ~IAudioRenderer() = default;
  virtual void Render(void* out, unsigned long frames, double dacDelay) = 0;
};

struct TStreamFormat {
  int SampleRate = 44100;
  int Bits = 16;  // 8 (unsigned), 16, 24 (packed), 32
  int Channels = 2;
};

// One output stream. All calls come from one thread at a time (the owner serialises them);
// Render runs on the device's own thread.
class TAudioDevice {
 public:
  TAudioDevice();
  ~TAudioDevice();
  TAudioDevice(const TAudioDevice&) = delete;
  TAudioDevice& operator=(const TAudioDevice&) = delete;

  // Opens device `number` (-1 the default) for the format, asking the driver for about
  // `latency` seconds of its own buffering. False with the driver's text in `error`.
  bool Open(int number, const TStreamFormat& format, double latency, IAudioRenderer* renderer,
            std::string& error);
  // Starts calling the renderer; the first blocks are asked for at once.
  bool Start(std::string& error);
  // Stops at once, dropping what the driver still holds.
  bool Abort(std::string& error);
  bool Close(std::string& error);

  bool IsOpen() const { return stream_ != nullptr; }
  // Open, started and not ended by the driver (an ended stream means the device went away).
  bool IsRunning() const;
  bool Started() const { return started_; }
  // The driver's own buffering in seconds, as it reported on opening.
  double OutputLatency() const { return outputLatency_; }

 private:
  void* stream_ = nullptr;
  bool started_ = false;
  double outputLatency_ = 0;
  bool libraryHeld_ = false;
};

}  // namespace nebrix
