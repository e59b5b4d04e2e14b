#include <windows.h>

// Loading sets up nothing: the logger slots start empty as static data.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
