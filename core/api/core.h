#pragma once
// The core's interface to the shell: plain functions with machine types only.
// Texts are NUL-terminated UTF-8, copied at the call; the one returned text is
// allocated with malloc and freed by the caller with free. Every function
// but coreInit waits until the core's start-up initialisation is complete.
// Any thread may call them; the core guards its own state.

#ifdef __cplusplus
extern "C" {
#endif

// Added here: the start-up initialisation, which the program calls once
// before it uses the core (later calls change nothing). logFile: the core's
// log, rotated, its folder created; dataDir: the database folder, made
// absolute and created with its parents.
void coreInit(const char* logFile, const char* dataDir);

void coreSetHwnd(void* hwnd);
void* coreGetHwnd(void);
void coreSetDebug(int level);
void coreConsoleLogger(const char* message, const char* source, int line);
void coreLog(const char* file, int line, const char* function, const char* format, const char* message);
int coreDownloadFavicon(const char* url);
void coreEnableOfflineScanner(void);
int coreUseHttpServer(const char* folder);
void coreUseDBServer(void);
void coreUseSMANServer(void);
void coreUseApiServer(void);
void coreScannerServer(void);
void coreOfflineScannerServer(int status);
int coreStartServer(const char* address);
void coreRunSchemeCommand(const char* url);
int coreRunWindowCommand(const char* line);
void coreStopServer(void);
int coreIsServerStarted(void);
char* coreRunServiceSchemeCommand(const char* url);
void coreOfflineWeb(void);

// Added here: the origin of the shell's start page, which the WebSocket
// origin check admits beside the core's own origins.
void coreSetStartPage(const char* url);

#ifdef __cplusplus
}
#endif
