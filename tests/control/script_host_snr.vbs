' A page handing its own variables to the members that write the card's
' serial number through their last argument. VBScript passes a variable by
' reference, holding whatever it last held (Integer, Long, Empty, Double);
' one marker per step with the variable and its VarType after the call.
Option Explicit
Const Key = "FFFFFFFFFFFF"
Const Block = "00112233445566778899AABBCCDDEEFF"
Dim ctl, r, readInt, readLong, readEmpty, writeInt, writeLong, writeEmpty, wrongKey

Sub Show(marker, result, value)
    WScript.Echo marker & " [" & result & "] " & value & " " & VarType(value)
End Sub

Set ctl = CreateObject("BRINDLE.BrindleCtrl.1")
readInt = 0
readLong = CLng(7)
writeInt = 0
writeLong = CLng(7)
wrongKey = 77

r = ctl.IC_ReadData(1, 0, 1, 0, Key, readInt)
Show "READ INTEGER", r, readInt
r = ctl.IC_WriteData(1, 0, 1, 0, Key, Block, writeInt)
Show "WRITE INTEGER", r, writeInt
r = ctl.IC_WriteData(1, 0, 1, 0, Key, Block, writeLong)
Show "WRITE LONG", r, writeLong
r = ctl.IC_WriteData(1, 0, 1, 0, Key, Block, writeEmpty)
Show "WRITE EMPTY", r, writeEmpty
r = ctl.IC_ReadData(1, 0, 1, 0, Key, readLong)
Show "READ LONG", r, readLong
r = ctl.IC_ReadData(1, 0, 1, 0, Key, readEmpty)
Show "READ EMPTY", r, readEmpty
' The variable as the first call left it goes in again.
r = ctl.IC_ReadData(1, 0, 1, 0, Key, readInt)
Show "READ AGAIN", r, readInt
' The SDK writes no serial when the key is wrong: the variable keeps its value.
r = ctl.IC_ReadData(1, 0, 1, 0, "000000000000", wrongKey)
Show "WRONG KEY", r, wrongKey
WScript.Echo "DONE"
