// A page that reads a card once and shows its number, photo and first
// fingerprint feature, the way the control's pages do. Prints one marker per
// step; the test compares them (script errors print nothing).
var ctl = new ActiveXObject("BRINDLE.BrindleCtrl.1");
var code = ctl.ReadCardExt();
WScript.Echo("READ " + code);
if (code == 0) {
  WScript.Echo("CARDNO " + ctl.CardNo);
  var photo = ctl.Picture;
  WScript.Echo("PICTURELEN " + ctl.PictureLen + " " + photo.length);
  WScript.Echo("PICTURE " + photo);
  WScript.Echo("FP1 " + ctl.getFirstFPDataBase64());
  // Chinese text would be garbled by the pipe: compare here.
  WScript.Echo(ctl.Name == "\u738b\u5c0f\u660e" ? "NAME OK" : "NAME WRONG");
}
WScript.Echo("DONE");
