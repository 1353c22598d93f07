#include "audio/audio_device.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace nebrix {

namespace {

void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

// PortAudio is one library per process: its device list is read when it is initialised and
// stays as it was until every user has let it go. This keeps count of the users and of the open
// streams, so that the list can be read again whenever no stream depends on it (a sound server
// started or stopped since, a device plugged in).
class TLibrary {
 public:
  static TLibrary& Instance() {
    static TLibrary library;
    return library;
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) Initialise();
    ++holders_;
  }
  void Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--holders_ == 0 && initialised_) {
      Pa_Terminate();
      initialised_ = false;
    }
  }
  // Reads the devices again when no stream is open. The caller holds the library.
  void Refresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_ || openStreams_ > 0) return;
    Pa_Terminate();
    Initialise();
  }
  void StreamOpened() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++openStreams_;
  }
  void StreamClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    --openStreams_;
  }
  std::mutex& Mutex() { return mutex_; }

 private:
  static void SilentJack(const char*) {}
  static void JackToStderr(const char* text) { std::fprintf(stderr, "%s\n", text); }

  // Probing the host interfaces makes ALSA and JACK report every card and server they do not
  // find on stderr; none of that concerns the user, so it is kept quiet while the list is read.
  void Initialise() {
    snd_lib_error_set_handler(&SilentAlsa);
    jack_set_error_function(&SilentJack);
    jack_set_info_function(&SilentJack);
    initialised_ = Pa_Initialize() == paNoError;
    snd_lib_error_set_handler(nullptr);
    jack_set_error_function(&JackToStderr);
    jack_set_info_function(&JackToStderr);
  }

  std::mutex mutex_;
  bool initialised_ = false;
  int holders_ = 0;
  int openStreams_ = 0;
};

// PortAudio's index of output device `number` (-1 the default); paNoDevice when there is none.
PaDeviceIndex DeviceIndex(int number) {
  if (number < 0) return Pa_GetDefaultOutputDevice();
  const int count = Pa_GetDeviceCount();
  int seen = 0;
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxOutputChannels > 0 && seen++ == number) return i;
  }
  return paNoDevice;
}

PaSampleFormat SampleFormat(int bits) {
  switch (bits) {
    case 8:
      return paUInt8;
    case 24:
      return paInt24;
    case 32:
      return paInt32;
    default:
      return paInt16;
  }
}

int StreamCallback(const void*, void* output, unsigned long frames,
                   const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* user) {
  double delay = -1;
  if (time && time->outputBufferDacTime > 0 && time->currentTime > 0)
    delay = time->outputBufferDacTime - time->currentTime;
  static_cast<IAudioRenderer*>(user)->Render(output, frames, delay);
  return paContinue;
}

std::string ErrorText(PaError e) {
  if (e == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info && info->errorText && *info->errorText) return info->errorText;
  }
  return Pa_GetErrorText(e);
}

}  // namespace

std::vector<TOutputDevice> ListOutputDevices() {
  TLibrary& library = TLibrary::Instance();
  library.Hold();
  library.Refresh();
  std::vector<TOutputDevice> devices;
  devices.push_back({kDefaultOutputDevice, "System default"});
  const int count = Pa_GetDeviceCount();
  int number = 0;
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info || info->maxOutputChannels <= 0) continue;
    devices.push_back({number++, info->name ? info->name : ""});
  }
  library.Drop();
  return devices;
}

TAudioDevice::TAudioDevice() = default;

TAudioDevice::~TAudioDevice() {
  std::string ignored;
  if (stream_) Close(ignored);
  if (libraryHeld_) TLibrary::Instance().Drop();
}

bool TAudioDevice::Open(int number, const TStreamFormat& format, double latency,
                        IAudioRenderer* renderer, std::string& error) {
  if (stream_) {
    error = "The device is already open.";
    return false;
  }
  TLibrary& library = TLibrary::Instance();
  if (!libraryHeld_) {
    library.Hold();
    libraryHeld_ = true;
  }
  // A failure may come from a list read before a server started: read it again and retry once.
  PaError e = paNoError;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) library.Refresh();
    PaStreamParameters out{};
    out.device = DeviceIndex(number);
    if (out.device == paNoDevice) {
      e = paInvalidDevice;
      continue;
    }
    out.channelCount = format.Channels;
    out.sampleFormat = SampleFormat(format.Bits);
    out.suggestedLatency = latency;
    PaStream* stream = nullptr;
    {
      std::lock_guard<std::mutex> lock(library.Mutex());
      snd_lib_error_set_handler(&SilentAlsa);  // the plug-ins report what they probe
      e = Pa_OpenStream(&stream, nullptr, &out, format.SampleRate, paFramesPerBufferUnspecified,
                        paClipOff | paDitherOff | paPrimeOutputBuffersUsingStreamCallback,
                        &StreamCallback, renderer);
      snd_lib_error_set_handler(nullptr);
    }
    if (e == paNoError) {
      stream_ = stream;
      started_ = false;
      const PaStreamInfo* info = Pa_GetStreamInfo(stream);
      outputLatency_ = info ? info->outputLatency : latency;
      library.StreamOpened();
      return true;
    }
  }
  error = ErrorText(e);
  return false;
}

bool TAudioDevice::Start(std::string& error) {
  if (!stream_) {
    error = ErrorText(paBadStreamPtr);
    return false;
  }
  PaError e = Pa_StartStream(static_cast<PaStream*>(stream_));
  if (e != paNoError) {
    error = ErrorText(e);
    return false;
  }
  started_ = true;
  return true;
}

bool TAudioDevice::Abort(std::string& error) {
  if (!stream_) {
    error = ErrorText(paBadStreamPtr);
    return false;
  }
  if (!started_) return true;
  started_ = false;
  PaError e = Pa_AbortStream(static_cast<PaStream*>(stream_));
  // A stream the driver already ended has nothing left to stop.
  if (e != paNoError && e != paStreamIsStopped) {
    error = ErrorText(e);
    return false;
  }
  return true;
}

bool TAudioDevice::Close(std::string& error) {
  if (!stream_) {
    error = ErrorText(paBadStreamPtr);
    return false;
  }
  PaError e = Pa_CloseStream(static_cast<PaStream*>(stream_));
  stream_ = nullptr;
  started_ = false;
  TLibrary::Instance().StreamClosed();
  if (e != paNoError) {
    error = ErrorText(e);
    return false;
  }
  return true;
}

bool TAudioDevice::IsRunning() const {
  return stream_ && started_ && Pa_IsStreamActive(static_cast<PaStream*>(stream_)) == 1;
}

}  // namespace nebrix
