// P/Invoke declarations of every C export, and a small host.
// Every export is cdecl (the 32-bit Windows DLLs need it said); the text is UTF-16.
// Build: mcs -out:Quenlo.exe Quenlo.cs   Run: LD_LIBRARY_PATH=PREFIX/lib mono Quenlo.exe
// (or with the libraries beside it; Mono finds libQuenloHZDetect.so for "QuenloHZDetect").
using System;
using System.Runtime.InteropServices;
using System.Threading;

public static class QuenloHZDetect {
  const string Dll = "QuenloHZDetect";

  // HZCheckStart's status, named as in quenlo_hzdetect.h.
  public const int QUENLO_HZ_STARTED = 999;
  public const int QUENLO_HZ_NO_DEVICE = 1;
  public const int QUENLO_HZ_QUEUE_FAILED = 2;
  public const int QUENLO_HZ_START_FAILED = 3;

  [DllImport(Dll, EntryPoint = "HZCheckStart", CallingConvention = CallingConvention.Cdecl)]
  public static extern int HZCheckStart();

  // Buffers delivered since the start, including the one handed back on stop.
  [DllImport(Dll, EntryPoint = "HZCheckStop", CallingConvention = CallingConvention.Cdecl)]
  public static extern int HZCheckStop();

  // The same pointer on every call, valid while the library is loaded.
  [DllImport(Dll, EntryPoint = "HZReturnChar", CallingConvention = CallingConvention.Cdecl)]
  public static extern IntPtr HZReturnChar();

  // The fundamental in hundredths of a hertz (44000 is 440.00 Hz), 0 when nothing pitched.
  [DllImport(Dll, EntryPoint = "HZReturnPitch", CallingConvention = CallingConvention.Cdecl)]
  public static extern int HZReturnPitch();

  // Whole hertz as text, "0" to "4096"; empty before the first estimate.
  public static string Text() { return Marshal.PtrToStringUni(HZReturnChar()); }

  // What HZCheckStart's status means.
  public static string StartText(int status) {
    switch (status) {
      case QUENLO_HZ_STARTED: return "recording";
      case QUENLO_HZ_NO_DEVICE: return "no capture device";
      case QUENLO_HZ_QUEUE_FAILED: return "the capture buffer could not be queued";
      case QUENLO_HZ_START_FAILED: return "recording could not be started";
      default: return "unexpected status";
    }
  }
}

public static class QuenloLED {
  const string Dll = "QuenloLED";

  // 999, or 1 when the vendor SDK could not be loaded.
  [DllImport(Dll, EntryPoint = "InitLED", CallingConvention = CallingConvention.Cdecl)]
  public static extern int InitLED();

  // 1 turns the flash on, anything else off; always 999.
  [DllImport(Dll, EntryPoint = "LEDPower", CallingConvention = CallingConvention.Cdecl)]
  public static extern int LEDPower(int on);
}

public static class Program {
  public static int Main(string[] args) {
    int status = QuenloHZDetect.HZCheckStart();
    if (status != QuenloHZDetect.QUENLO_HZ_STARTED) {
      Console.Error.WriteLine("start failed: " + status + " (" + QuenloHZDetect.StartText(status) + ")");
      QuenloHZDetect.HZCheckStop();
      return 2;
    }
    for (int i = 0; i < 4; ++i) {
      Thread.Sleep(500);
      int pitch = QuenloHZDetect.HZReturnPitch();
      Console.WriteLine(QuenloHZDetect.Text() + " Hz, " +
                        (pitch > 0 ? "pitch " + (pitch / 100) + "." + (pitch % 100).ToString("D2") + " Hz" : "no pitch"));
    }
    Console.WriteLine("buffers: " + QuenloHZDetect.HZCheckStop());
    int led = QuenloLED.InitLED();
    if (led != 999) {
      // 1: SamsungMobilesdk_2.dll is missing beside the library and on the
      // library path, or is not a loadable library.
      Console.Error.WriteLine("InitLED failed: " + led + " (vendor SDK not found)");
      return 2;
    }
    Console.WriteLine("LED: " + QuenloLED.LEDPower(1) + " " + QuenloLED.LEDPower(0));
    return 0;
  }
}
