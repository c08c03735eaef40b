// Whether the shell started this window against a stand-in cloud on this
// computer (its end-to-end tests do): kept apart from the HTTP client so
// that a window without one never loads that client.
const LOOPBACK = /^http:\/\/(?:127\.0\.0\.1|localhost):[1-9][0-9]{0,4}$/;

/** The test cloud the shell named for this window, if it is a loopback origin. */
export function testCloudOrigin(): string | null {
  const named = (globalThis.window?.__TESSALY__ as { testCloud?: unknown } | undefined)?.testCloud;
  return typeof named === "string" && LOOPBACK.test(named) ? named : null;
}
