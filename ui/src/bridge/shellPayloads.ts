// Generated from the native records in src/app/bridge.h by the build (rv_interface_types); do not edit.
// The payloads of the window's own events (./operations names them) that the native side builds as records.

/**
 * Payload of "reelvane://close-requested": null for the window's close button and the quit key; `ending` when the
 * application is ending by a signal (a session logging out, a terminal closing, Ctrl+C), where nothing may be asked.
 */
export interface CloseRequestPayload {
  ending: boolean;
}
