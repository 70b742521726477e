// The shared helper of page tests. A page records checks and calls done() at
// the end: each failure is printed with what was expected and what came, and
// done() prints the closing line "N passed, N failed" and exits the host with
// status 1 when any check failed or none passed. A check after done() (in a
// timer, say) and a second done() are failures: they print a FAIL line and
// exit the host with status 1. The page-test runner passes a page only when
// its closing line came and no failure followed it.
var checks = { passed: 0, failed: 0, closed: false };

// A check or done() after the closing line.
function late(name) {
  checks.failed++;
  console.log("FAIL " + name + ": after done()");
  host.exit(1);
  return false;
}

function describe(value) {
  if (typeof value === "string") return JSON.stringify(value);
  if (value === undefined) return "undefined";
  if (value === null) return "null";
  if (typeof value === "object") {
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }
  return String(value);
}

function same(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  try { return JSON.stringify(a) === JSON.stringify(b); } catch (e) { return false; }
}

// Passes when actual equals expected (same type and value; arrays and plain
// objects by their contents).
function check(name, actual, expected) {
  if (checks.closed) return late(name);
  if (same(actual, expected)) {
    checks.passed++;
    return true;
  }
  checks.failed++;
  console.log("FAIL " + name + ": expected " + describe(expected) + ", got " + describe(actual));
  return false;
}

function checkTrue(name, condition) {
  return check(name, !!condition, true);
}

// Passes when fn throws; `pattern` (optional) must occur in the error's message.
function checkThrows(name, fn, pattern) {
  if (checks.closed) return late(name);
  try {
    fn();
  } catch (e) {
    var message = String(e && e.message !== undefined ? e.message : e);
    if (pattern === undefined || message.indexOf(pattern) >= 0) {
      checks.passed++;
      return true;
    }
    checks.failed++;
    console.log("FAIL " + name + ": threw \"" + message + "\", expected a message with \"" + pattern + "\"");
    return false;
  }
  checks.failed++;
  console.log("FAIL " + name + ": did not throw");
  return false;
}

function done() {
  if (checks.closed) return late("done()");
  checks.closed = true;
  console.log(checks.passed + " passed, " + checks.failed + " failed");
  if (checks.failed > 0 || checks.passed === 0) host.exit(1);
}
