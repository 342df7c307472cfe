// A page finding the port of the IC-card reader and reading a card's serial
// number through the control; the test runs it in a folder of its own, where
// the port cache is written. One marker per step.
var ctl = new ActiveXObject("BRINDLE.BrindleCtrl.1");
var port = ctl.IC_FindPort();
WScript.Echo("PORT " + port);
WScript.Echo("SNR " + ctl.IC_GetICSnr(port));
WScript.Echo("AGAIN " + ctl.ic_findport());
WScript.Echo("OTHER PORT " + ctl.IC_GetICSnr(port + 1));
WScript.Echo("DONE");
