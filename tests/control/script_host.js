// A page's use of the control, run by the Windows Script Host: create it by
// ProgID, check the reader, read a card, look at what came back. Prints one
// marker per step; the test compares them (script errors print nothing).
var ctl = new ActiveXObject("BRINDLE.BrindleCtrl.1");
WScript.Echo("CREATED");
WScript.Echo("LIST " + ctl.ListReaderCard());
WScript.Echo("REPEAT " + ctl.IsRepeat);
ctl.ReadContentType = 2;
WScript.Echo("CONTENTTYPE " + ctl.readcontenttype);
WScript.Echo("READ " + ctl.ReadCard());
WScript.Echo("CARDTYPE " + ctl.CardType);
WScript.Echo("EXT " + ctl.readcardext());
WScript.Echo("BEGIN " + ctl.BeginReadCard());
WScript.Echo("REPEAT " + ctl.IsRepeat);
ctl.StopReadCard();
try {
  ctl.CardType = 5;
  WScript.Echo("WRITE ACCEPTED");
} catch (e) {
  WScript.Echo("WRITE REFUSED " + (e.number >>> 0).toString(16));
}

// Without a reader the text is Chinese, which a pipe would garble: compare here.
var fso = new ActiveXObject("Scripting.FileSystemObject");
var ini = fso.CreateTextFile(WScript.Arguments(0), true);
ini.WriteLine("reader=0");
ini.Close();
var text = ctl.ReadCard();
WScript.Echo(text == "\u627e\u4e0d\u5230\u8bbe\u5907" ? "NOREADER TEXT OK" : "NOREADER TEXT WRONG");
WScript.Echo("DONE");
