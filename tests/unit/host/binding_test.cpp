/*
 * Runs small HTML pages through the host and checks what page script, a fake object and the C++
 * side see. The HostTest cases load markup with an object of class CLSID:FAKE, which scripts call
 * as o; arguments are converted on the way in, and results or errors come back to script, where
 * console.log turns them into text to compare. Timers run on a virtual clock, and dialogs take
 * queued answers from host.user and leave records in host.shown. The HostRunTest cases write files
 * to a temporary folder and drive PageHost::Run, checking running order and exit status.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"

namespace velumar::host::testing {
namespace {

using com::Variant;

// Halves go to the even neighbour: 2.5 arrives as 2 and 3.5 as 4. true becomes -1, so Add(true,
// null) is -1 + 0 = -1. Both null and undefined reach a string parameter as an empty string, and
// member names match in either letter case.
TEST_F(HostTest, ScriptValuesReachTheObjectAsTheDispatchLayerCoercesThem) {
  struct Case {
    const char* expression;  // evaluated in page script
    com::DISPID id;
    std::vector<Variant> args;  // what the object receives
    const char* printed;        // what script got back
  } cases[] = {
      {"o.Add(2.5, '7')", 2, {Variant::I4(2), Variant::I4(7)}, "9"},
      {"o.add(3.5, -1)", 2, {Variant::I4(4), Variant::I4(-1)}, "3"},
      {"o.Add(true, null)", 2, {Variant::I4(-1), Variant::I4(0)}, "-1"},
      {"o.Echo(undefined)", 1, {Variant::Bstr(u"")}, ""},
      {"o.ECHO(null)", 1, {Variant::Bstr(u"")}, ""},
      {"o.Echo(false)", 1, {Variant::Bstr(u"False")}, "False"},
      {"o.Echo(12)", 1, {Variant::Bstr(u"12")}, "12"},
      {"o.Echo({toString: function () { return 'obj'; }})", 1, {Variant::Bstr(u"obj")}, "obj"},
      {"o.Echo('张三\\ud83d\\ude00')", 1, {Variant::Bstr(u"张三\U0001F600")}, "张三😀"},
  };
  std::string script;
  // The cases form one script, so an uncaught throw in one would cut off those after it. The size
  // checks below catch that before the loop indexes either list.
  for (const Case& c : cases) script += std::string("console.log(String(") + c.expression + "));";
  RunWithObject(script);
  ASSERT_EQ(objects_.size(), 1u);
  const auto& calls = objects_[0]->calls;
  ASSERT_EQ(calls.size(), std::size(cases)) << Err();
  ASSERT_EQ(out_.size(), std::size(cases)) << Err();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(calls[i].id, cases[i].id) << cases[i].expression;
    EXPECT_EQ(calls[i].kind, com::MemberKind::Method) << cases[i].expression;
    EXPECT_EQ(calls[i].args, cases[i].args) << cases[i].expression;
    EXPECT_EQ(out_[i], cases[i].printed) << cases[i].expression;
  }
}

// The text '41' comes back as a number, so + 1 gives 42 and not 411, and 7.5 is stored as 8. A
// name the object does not know becomes an ordinary script property when assigned, and reads as
// undefined when it was never set.
TEST_F(HostTest, PropertiesReadAndAssignThroughTheObject) {
  RunWithObject(
      "o.count = '41'; console.log(o.Count + 1, host.hresult);"
      "o.COUNT = 7.5; console.log(o.count);"
      "o.mine = 'kept'; console.log(o.mine, o.Nothing === undefined, typeof o.Echo);");
  EXPECT_EQ(Out(), "42 0\n8\nkept true function\n") << Err();
  EXPECT_EQ(objects_[0]->count, 8);
}

// A positive HRESULT such as 1 is a success: the call returns undefined and leaves the code in
// host.hresult. A failing one is thrown as an error whose number is the signed 32-bit value, which
// is why script compares it with 0x80004005 | 0.
TEST_F(HostTest, HresultsBecomeResultsOrErrors) {
  RunWithObject(
      "console.log(String(o.Later()), host.hresult);"
      "try { o.Fail(); } catch (e) { console.log(e.message, e.number === (0x80004005 | 0), "
      "host.hresult === (0x80004005 | 0)); }"
      "try { o.Add(1); } catch (e) { console.log(e.message); }"
      "try { o.Add(1e12, 1); } catch (e) { console.log(e.message); }"
      "try { o.Add('x', 1); } catch (e) { console.log(e.message); }"
      "console.log(o.Add(1, 2), host.hresult);");
  // A missing argument gives 0x8002000F, while 1e12, too large for 32 bits, and 'x', which is no
  // number, both give 0x80020005. The last line shows a good call setting host.hresult back to 0.
  EXPECT_EQ(Out(),
            "undefined 1\n"
            "Fail failed: HRESULT 0x80004005 true true\n"
            "Add failed: HRESULT 0x8002000F\n"
            "Add failed: HRESULT 0x80020005\n"
            "Add failed: HRESULT 0x80020005\n"
            "3 0\n")
      << Err();
  // Errors that script catches do not count against the run.
  EXPECT_EQ(host_.exitStatus(), 0);
}

// The for=O script matches the id o despite its case and runs first; attached functions follow in
// the order they were attached. NotifyDone and onNotifyDone name the same event. detachEvent gets
// the same function that was attached, so the second Fire prints two lines instead of three.
TEST_F(HostTest, EventsReachScriptForHandlersAndAttachedFunctionsInOrder) {
  Load(
      "<html><body><object id=o classid='CLSID:FAKE'></object>"
      "<script for=O event=\"NotifyDone(sealName)\">console.log('for ' + sealName + ' ' + "
      "this.id);</script>"
      "<script>"
      "function a(n) { console.log('attached ' + n); }"
      "o.attachEvent('NotifyDone', a);"
      "o.attachEvent('onNotifyDone', function (n) { console.log('on-prefixed ' + n); });"
      "o.attachEvent('NotifyOther', function () { console.log('other'); });"
      "o.Fire('印章一');"
      "o.detachEvent('NotifyDone', a);"
      "o.Fire('two');"
      "</script></body></html>");
  EXPECT_EQ(Out(),
            "for 印章一 o\nattached 印章一\non-prefixed 印章一\n"
            "for two o\non-prefixed two\n")
      << Err();
}

TEST_F(HostTest, AHandlerThatThrowsIsReportedAndTheCallerContinues) {
  Load(
      "<html><body><object id=o classid='CLSID:FAKE'></object>"
      "<script for=o event=NotifyDone(n)>throw new Error('handler broke: ' + n);</script>"
      "<script>o.Fire('x'); console.log('after');</script></body></html>");
  // The throw goes to the error output and the exit status but not back through o.Fire, so the
  // statement after the call still runs.
  EXPECT_EQ(Out(), "after\n");
  EXPECT_NE(Err().find("handler broke: x"), std::string::npos) << Err();
  EXPECT_EQ(host_.exitStatus(), 1);
}

// The new object must exist when the insert call returns, because the very next statement uses it
// by its id. With o.Insert the markup arrives while a call into the first object is still running,
// and a further object is created inside that call.
TEST_F(HostTest, ObjectsInsertedByScriptOrByAnObjectAreCreatedAtOnce) {
  RunWithObject(
      "document.body.insertAdjacentHTML('beforeEnd', \"<object id=late "
      "classid='CLSID:FAKE'></object>\");"
      "console.log(late.Add(1, 1), document.all.late.tagName);"
      "console.log(o.Insert(\"<div id=holder><object id=Dholder "
      "classid='CLSID:FAKE'></object></div>\"));"
      "console.log(Dholder.Echo('inner'), document.getElementById('holder').children.length);");
  EXPECT_EQ(Out(), "2 OBJECT\n1\ninner 1\n") << Err();
  // The page's own object, late and Dholder.
  EXPECT_EQ(objects_.size(), 3u);
}

// Written markup goes in directly behind the running script, and successive writes keep their
// order, so w, b1 and b2 end up between the first SCRIPT and the paragraph called after. The
// object w can be called in the same script that wrote it.
TEST_F(HostTest, DocumentWritePutsMarkupAfterTheRunningScript) {
  Load(
      "<html><body><p id=before></p><script>"
      "document.write(\"<object id=w classid='CLSID:FAKE'></object>\");"
      "document.writeln('<b id=b1>one</b>', '<b id=b2>two</b>');"
      "console.log(w.Add(2, 3));"
      "</script><p id=after></p><script>"
      "var ids = []; for (var i = 0; i < document.body.children.length; i++) "
      "ids.push(document.body.children[i].id || document.body.children[i].tagName);"
      "console.log(ids.join(' '));"
      "setTimeout(function () { document.write('<i id=late>l</i>'); "
      "console.log(document.body.children[document.body.children.length - 1].id); }, 1);"
      "</script></body></html>");
  // The last write sits in a timer. No script element is running then, so its markup lands at the
  // end of the body.
  host_.RunTimers();
  EXPECT_EQ(Out(), "5\nbefore SCRIPT w b1 b2 after SCRIPT\nlate\n") << Err();
}

// document.all counts in document order: 0 is HTML, 1 is HEAD, 2 is TITLE. It can be called like a
// function as well as indexed, and ids match in either case. A form's elements are the input, the
// select and the textarea, so 3; the options are not counted.
TEST_F(HostTest, DocumentCollectionsAndNamedAccess) {
  Load(
      "<html><head><title>T</title></head><body>"
      "<form name=f1 id=form1><input name=user id=u value=x><select name=s><option value=1>a"
      "<option value=2 selected>b</select><textarea name=t>text</textarea></form>"
      "<div id=d class=c style='left:10px; top:2pt'>in<b>side</b></div><span id=e></span>"
      "<script>"
      "console.log(document.all.length === document.getElementsByTagName('*').length, "
      "document.all(0).tagName);"
      "console.log(document.all('d').id, document.all['D'].id, document.all.item('u').name, "
      "document.all[2].tagName);"
      "console.log(document.forms.length, document.forms[0].name, "
      "document.forms['f1'].elements.length, document.f1.user.value);"
      "console.log(form1.s.value, form1.s.options.length, form1.s.selectedIndex, form1.t.value, "
      "form1.length);"
      "console.log(d.className, d.innerHTML, d.innerText, u.form.id, d.parentNode.tagName);"
      "console.log(d.style.pixelLeft, d.style.pixelTop, d.style.left, "
      "document.getElementById('nothing'));"
      "console.log(document.getElementsByTagName('div').length, "
      "document.getElementsByName('user')[0] === u);"
      "console.log(document.title, window.document === document, window.u === u, typeof nothing);"
      "</script></body></html>");
  // The option tags are left unclosed in the markup and still give two options; the second is
  // selected, hence value 2 with index 1. An unknown global name reads as undefined under typeof,
  // although element ids act as globals.
  EXPECT_EQ(Out(),
            "true HTML\n"
            "d d user TITLE\n"
            "1 f1 3 x\n"
            "2 2 1 text 3\n"
            "c in<b>side</b> inside form1 BODY\n"
            "10 2 10px null\n"
            "1 true\n"
            "T true true undefined\n")
      << Err();
}

// Assigning value changes the field's current text, while the value attribute keeps "old". The
// pixel and pos style names add the unit: pixelWidth = 33 becomes "width: 33px" and posTop = '7'
// becomes "top: 7px". cssText lists the properties in the order they were set, even the unknown
// pixel-bogus.
TEST_F(HostTest, ElementEditsChangeTheDocument) {
  Load(
      "<html><body><div id=d></div><input id=i value=old readonly><span id=s></span><script>"
      "d.innerHTML = '<p id=p>para</p>';"
      "console.log(p.tagName, d.innerHTML);"
      "i.value = 'new'; i.readOnly = false; console.log(i.value, i.readOnly, "
      "i.getAttribute('value'));"
      "d.style.pixelWidth = 33; d.style.visibility = 'hidden'; d.style.zIndex = 5; "
      "d.style.position = 'absolute';"
      "d.style.posTop = '7'; d.style.pixelBogus = 1;"
      "console.log(d.style.cssText, d.style.pixelWidth);"
      "d.setAttribute('title', 'tip'); console.log(d.title, d.getAttribute('TITLE'), "
      "d.getAttribute('none'));"
      "s.insertAdjacentHTML('afterEnd', '<em id=em>e</em>'); console.log(em.parentNode.tagName);"
      "try { s.insertAdjacentHTML('nowhere', 'x'); } catch (e) { console.log('threw'); }"
      "console.log(i.tagName); var i = 1; console.log(i);"
      "</script></body></html>");
  // INPUT followed by 1 shows that declaring var i does not hide the element of that id; only
  // running the assignment does.
  EXPECT_EQ(Out(),
            "P <p id=\"p\">para</p>\n"
            "new false old\n"
            "width: 33px; visibility: hidden; z-index: 5; position: absolute; top: 7px; "
            "pixel-bogus: 1px; 33\n"
            "tip tip null\n"
            "BODY\n"
            "threw\n"
            "INPUT\n"
            "1\n")
      << Err();
  // Read from C++ to show that script changed the document itself and not just its own view of it.
  EXPECT_EQ(host_.document()->ElementById("d")->StylePixel("width"), 33);
  EXPECT_FALSE(host_.document()->ElementById("i")->ReadOnly());
}

// The VBScript block is skipped, so 'vb' does not appear in the order. A script that throws and a
// source that cannot be found are both reported, and the blocks after them still run.
TEST_F(HostTest, ScriptsRunInDocumentOrderWithSourcesAndLineNumbers) {
  Load(
      "<html><head><script src='lib/check.js'></script></head><body>\n"
      "<script>var order = ['first'];</script>\n"
      "<script type='text/vbscript'>order.push('vb')</script>\n"
      "<script language='JavaScript1.2'>order.push('second'); console.log(order.join(','), typeof "
      "check);</script>\n"
      "<script>\n\n  missing.call();\n</script>\n"
      "<script src='lib/none.js'></script>\n"
      "<script>console.log('still runs');</script>\n"
      "</body></html>");
  EXPECT_EQ(Out(), "first,second function\nstill runs\n");
  // The error names the page and the line of the page where it happened.
  EXPECT_NE(Err().find("test.html:7"), std::string::npos) << Err();
  EXPECT_NE(Err().find("lib/none.js"), std::string::npos) << Err();
  EXPECT_EQ(host_.exitStatus(), 1);
}

// host.exit interrupts the script in a way that try can catch, so this script runs on to 'after'.
// What starts later does not run: the next script block, the RunScript call and the timer. The
// exit itself is not reported as an error.
TEST_F(HostTest, ExitStopsScriptsAndTimers) {
  Load(
      "<html><body><script>setTimeout(function () { console.log('timer'); }, 0);"
      "console.log('before'); try { host.exit(3); } catch (e) {} console.log('after');</script>"
      "<script>console.log('next script');</script></body></html>");
  host_.RunScript("console.log('extra');", "extra.js");
  host_.RunTimers();
  EXPECT_EQ(Out(), "before\nafter\n");
  EXPECT_TRUE(Err().empty()) << Err();
  EXPECT_EQ(host_.exitStatus(), 3);
}

// A script that does not parse counts like one that throws: it is reported and the exit status is
// 1.
TEST_F(HostTest, ASyntaxErrorFailsTheRun) {
  Load("<html><body><script>function (</script></body></html>");
  EXPECT_EQ(host_.exitStatus(), 1);
  EXPECT_NE(Err().find("SyntaxError"), std::string::npos) << Err();
}

// The due times are 60, 120 and 180 for the interval, 100 for a, 100 + 50 = 150 for the timer a
// sets, and 200 for both b and the text one, which run in the order they were set. The delay may
// be a string, and so may the code.
TEST_F(HostTest, TimersRunInDueOrderOnTheVirtualClock) {
  Load(
      "<html><body><script>"
      "var t0 = 0;"
      "setTimeout(function () { console.log('b 200'); }, 200);"
      "setTimeout(function () { console.log('a 100'); setTimeout(function () { console.log('c "
      "150'); }, 50); }, 100);"
      "var gone = setTimeout(function () { console.log('cleared'); }, 10); clearTimeout(gone);"
      "setTimeout(\"console.log('text 200')\", '200');"
      "var n = 0; var iv = setInterval(function () { n++; console.log('tick ' + n); if (n == 3) "
      "clearInterval(iv); }, 60);"
      "</script></body></html>");
  host_.RunTimers();
  EXPECT_EQ(Out(), "tick 1\na 100\ntick 2\nc 150\ntick 3\nb 200\ntext 200\n") << Err();
  // The clock jumps from one due time to the next without real waiting and stays at the last one
  // run.
  EXPECT_EQ(host_.clock().NowMilliseconds(), 200);
  EXPECT_TRUE(host_.user().timers().empty());
}

TEST_F(HostTest, ARunawayIntervalIsStoppedAndReported) {
  // The interval is never cleared, so without a limit on runs RunTimers would not come back. It
  // has to be set before the timers run.
  host_.maxTimerRuns = 50;
  Load("<html><body><script>setInterval(function () {}, 10);</script></body></html>");
  host_.RunTimers();
  EXPECT_EQ(host_.exitStatus(), 1);
  EXPECT_NE(Err().find("timers still pending"), std::string::npos) << Err();
}

TEST_F(HostTest, ScriptedUserAnswersDialogsAndShownRecordsThemWithoutSecrets) {
  RunWithObject(
      "host.user.push({fields: {pin: 'wrong-secret'}});"
      "host.user.push({button: 'ok', fields: {pin: '1234', user: '李四李四李四'}});"
      "console.log(o.Ask());"
      "console.log(o.Ask());"
      "host.user.push({button: 'cancel'}); console.log(o.Ask());"
      "console.log(confirm('sure?'));"
      "host.user.push({button: 'cancel'}); console.log(confirm('really?'));"
      "alert('hello');"
      "console.log(JSON.stringify(host.shown));");
  // The six typed characters take 12 bytes in GBK; the first four fill the 8 bytes of the field.
  ASSERT_EQ(out_.size(), 6u) << Err();
  // The user field holds 8 bytes: the typed text is cut at a whole GBK character.
  EXPECT_EQ(out_[0], "李四李四");
  EXPECT_EQ(out_[1], "cancel");  // nothing queued: cancelled
  EXPECT_EQ(out_[2], "cancel");
  // With the queue empty, a confirm is accepted while the dialog above was cancelled, so a script
  // that forgets an answer gets different results from the two.
  EXPECT_EQ(out_[3], "true");  // no answer: the first button
  EXPECT_EQ(out_[4], "false");
  const std::string& shown = out_[5];
  EXPECT_NE(shown.find("\"kind\":\"dialog\",\"id\":219,\"title\":\"Login\",\"texts\":[],"
                       "\"fields\":[\"user\",\"pin\"]"),
            std::string::npos)
      << shown;
  // The fields list names both user and pin, but the values hold just user: the pin is left out
  // even though one was typed.
  EXPECT_NE(shown.find("\"values\":{\"user\":\"guest\"}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"text\":\"hello\",\"icon\":\"warning\",\"buttons\":\"ok\","
                       "\"owner\":\"none\",\"topmost\":false,\"taskModal\":false"),
            std::string::npos)
      << shown;
  // Three calls of Ask, two confirms and one alert. The first Ask used up both queued answers and
  // still left a single record.
  EXPECT_EQ(host_.user().shown().size(), 6u);
  // The last line is the JSON of host.shown, so this search covers the records as well as the
  // results.
  for (const std::string& line : out_) {
    EXPECT_EQ(line.find("1234"), std::string::npos);
    EXPECT_EQ(line.find("wrong-secret"), std::string::npos);
  }
}

TEST_F(HostTest, ShownRecordsDialogTextsAndMessageOwners) {
  RunWithObject(
      "host.user.push({button: 'ok'}); o.Boxes(); console.log(JSON.stringify(host.shown));");
  ASSERT_EQ(out_.size(), 1u) << Err();
  // The whole JSON text is compared, so adding, renaming or reordering a key of a record breaks
  // this test. The three records differ in owner: the dialog itself, then a message owned by it,
  // then one owned by the control.
  EXPECT_EQ(
      out_[0],
      "[{\"kind\":\"dialog\",\"id\":208,\"title\":\"List\",\"texts\":[\"prompt\",\"caption\"],"
      "\"fields\":[],\"labels\":[],\"values\":{},\"columns\":[],\"rows\":[],\"buttons\":[],\"at\":0},"
      "{\"kind\":\"message\",\"title\":\"t\",\"text\":\"owned\",\"icon\":\"information\","
      "\"buttons\":\"ok\",\"owner\":\"dialog\",\"topmost\":false,\"taskModal\":false,\"at\":0},"
      "{\"kind\":\"message\",\"title\":\"t\",\"text\":\"control\",\"icon\":\"error\","
      "\"buttons\":\"ok\",\"owner\":\"control\",\"topmost\":true,\"taskModal\":true,\"at\":0}]");
}

TEST_F(HostTest, MalformedAnswersAreRejected) {
  RunWithObject(
      "try { host.user.push({button: 'maybe'}); } catch (e) { console.log(e.message); }"
      "try { host.user.push(); } catch (e) { console.log(e.message); }"
      "try { host.user.push({get button() { throw new Error('getter'); }}); } catch (e) { "
      "console.log(e.message); }"
      "console.log(o.Ask());");
  // A rejected push leaves nothing in the queue, so Ask finds no answer and ends as cancelled. An
  // error thrown by the answer's own getter reaches script with its message unchanged.
  EXPECT_EQ(Out(),
            "host.user.push: unknown button \"maybe\"\nhost.user.push: no answer\ngetter\ncancel\n")
      << Err();
}

TEST_F(HostTest, ProxyTrapsSurviveHostileScript) {
  // Getters that throw, symbols and odd keys on wrappers must reach script as
  // errors, never crash the host.
  RunWithObject(
      "var s = Symbol('k'); o[s] = 1; console.log(o[s], typeof document.all[s]);"
      "Object.defineProperty(Object.prototype, 'boom', {configurable: true, get: function () { "
      "throw new Error('boom'); }});"
      "try { o.boom; } catch (e) { console.log(e.message); } delete Object.prototype.boom;"
      "try { o.Echo({toString: function () { throw new Error('str'); }}); } catch (e) { "
      "console.log(e.message); }"
      "try { o.count = {valueOf: function () { throw 1; }, toString: function () { throw new "
      "Error('put'); }}; } catch (e) { console.log(e.message); }"
      "console.log(document.all[1e9], document.all[-1], document.all.item(99), "
      "String(o.style.nothing));");
  // For the assignment to count, 'put' shows that the error from toString is the one that
  // surfaces; valueOf throws a plain 1, which has no message. The space before the last line break
  // separates null from the empty string that an unknown style property gives.
  EXPECT_EQ(Out(), "1 undefined\nboom\nstr\nput\nundefined undefined null \n") << Err();
}

// Index keys 0 to 11 are planted as well as field names, because filling an array or a record by
// plain assignment would run an inherited setter. The busy flag keeps that setter from starting
// itself again through its own alerts.
TEST_F(HostTest, PageScriptCannotReachIntoTheHostsOwnRecords) {
  // Setters and getters planted on the prototypes, a frozen host.shown and a
  // window that takes no new names must neither run page code inside the host
  // nor throw through the object's calls; the calls complete as usual.
  RunWithObject(
      "var ran = '', busy = false;"
      "function plant(o, k) { Object.defineProperty(o, k, {configurable: true,"
      "  get: function () { ran += ' get ' + k; throw new Error('planted'); },"
      "  set: function () { ran += ' set ' + k; if (busy) return; busy = true;"
      "    for (var i = 0; i < 40; i++) alert('again');"
      "    busy = false; }}); }"
      "for (var k = 0; k < 12; k++) plant(Object.prototype, String(k));"
      "['kind', 'title', 'text', 'fields', 'number'].forEach(function (k) {"
      "  plant(Object.prototype, k); });"
      "setTimeout(function () { console.log('timer' + ran); }, 0);"
      "alert('first');"
      "try { o.Fail(); } catch (e) { console.log(String(e.message), String(e.number)); }"
      "console.log(document.body.tagName, o.Echo('x'));"
      "Object.freeze(host.shown);"
      "console.log(o.Ask());"
      "Object.preventExtensions(window);"
      "console.log(o.Insert('<div id=fresh></div>'), document.getElementById('fresh').id);"
      "alert('last');"
      "console.log('ran' + ran);");
  // Nothing follows "ran" and "timer", so no planted getter or setter was run. The new element is
  // found by getElementById although window could take no name for it.
  EXPECT_EQ(Out(),
            "Fail failed: HRESULT 0x80004005 -2147467259\nBODY x\ncancel\n1 fresh\nran\ntimer\n")
      << Err();
  // The C++ list keeps growing after script froze host.shown. A setter that had run would have
  // added 40 "again" alerts here.
  EXPECT_EQ(host_.user().shown().size(), 3u);  // first, the dialog, last
}

}  // namespace
}  // namespace velumar::host::testing

namespace velumar::host::testing {
namespace {

// The command-line run: the page from a file, then each script file, then timers.
class HostRunTest : public ::testing::Test {
 protected:
  // The process id and the test name keep test programs running side by side out of each other's
  // folders. The lib folder is made here because opening a file for writing does not create its
  // directory.
  HostRunTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("velumar-host-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "lib");
  }
  ~HostRunTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    std::filesystem::path p = dir_ / name;
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before Run reads it. Binary mode keeps line breaks as given.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // A new host for each run carries over no exit status, timers or globals. The collected output
  // does add up in out_ and err_, so a test with several runs has to clear them itself.
  int Run(const std::filesystem::path& page, const std::vector<std::filesystem::path>& scripts) {
    PageHost host;
    host.out = [this](const std::string& l) { out_ += l + "\n"; };
    host.err = [this](const std::string& l) { err_ += l + "\n"; };
    return host.Run(page, scripts);
  }
  std::filesystem::path dir_;
  std::string out_, err_;
};

// The page sets n to 1 and the script file sets it to 2. The timer prints 2, which proves that it
// waited for the script file although the page had set it earlier.
TEST_F(HostRunTest, RunsThePageThenTheScriptFilesThenTheTimers) {
  Write("lib/helper.js", "function say(x) { console.log('say ' + x); }");
  auto page = Write("page.html",
                    "<script src='lib/helper.js'></script><script>var n = 1; say('page');"
                    "setTimeout(function () { say('timer ' + n); }, 10);</script>");
  auto script = Write("more.js", "n = 2; say('script');");
  EXPECT_EQ(Run(page, {script}), 0) << err_;
  EXPECT_EQ(out_, "say page\nsay script\nsay timer 2\n");
}

// Left uncaught, host.exit stops the script on the spot, so 'not reached' must not be printed, and
// its status of 5 comes without an error text. A throw inside a timer counts like one in the page.
TEST_F(HostRunTest, ExitStatusReportsThrowsAndHostExit) {
  struct Case {
    const char* script;
    int status;
    const char* error;  // expected on stderr, "" for nothing
  } cases[] = {
      {"console.log('fine');", 0, ""},
      {"throw new Error('page failed');", 1, "page failed"},
      {"host.exit(5); console.log('not reached');", 5, ""},
      {"setTimeout(function () { undefinedFunction(); }, 1);", 1, "undefinedFunction"},
  };
  for (const Case& c : cases) {
    out_.clear();
    err_.clear();
    auto page = Write("p.html", std::string("<script>") + c.script + "</script>");
    EXPECT_EQ(Run(page, {}), c.status) << c.script;
    EXPECT_EQ(out_.find("not reached"), std::string::npos);
    // A clean case must leave the error output quite empty; finding the empty string in it would
    // succeed with whatever was printed.
    if (*c.error == '\0')
      EXPECT_EQ(err_, "") << c.script;
    else
      EXPECT_NE(err_.find(c.error), std::string::npos) << err_;
  }
  // A missing page gives 2, set apart from the 1 for a script file that is missing once the page
  // has loaded.
  EXPECT_EQ(Run(dir_ / "missing.html", {}), 2);
  EXPECT_EQ(Run(Write("ok.html", "<p>no script</p>"), {dir_ / "missing.js"}), 1);
}

}  // namespace
}  // namespace velumar::host::testing
