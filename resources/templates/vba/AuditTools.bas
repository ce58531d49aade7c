Option Explicit

' Helpers for the auditor who checks the import workbook before importing it.
' Chinese texts are built with ChrW, so that this source stays ASCII and reads the same
' whatever the system code page is.

Private Const FirstDataRow As Long = 5
Private Const HeaderRow As Long = 4

' Name prefix of the balance sheets (the first one ends in -1, split parts in -2, -3 ...).
Private Function BalanceSheetPrefix() As String
    BalanceSheetPrefix = ChrW(&H79D1) & ChrW(&H76EE) & ChrW(&H4F59) & ChrW(&H989D) & ChrW(&H8868)
End Function

' Header of the column that checks each balance row.
Private Function CheckHeader() As String
    CheckHeader = ChrW(&H6821) & ChrW(&H5BF9)
End Function

' What the check column shows for a row whose movements do not reconcile.
Private Function UnbalancedMark() As String
    UnbalancedMark = ChrW(&H4E0D) & ChrW(&H5E73) & ChrW(&H8861)
End Function

' Message when no row shows the mark.
Private Function NoneFoundText() As String
    NoneFoundText = ChrW(&H6CA1) & ChrW(&H6709) & ChrW(&H627E) & ChrW(&H5230) & UnbalancedMark() & _
        ChrW(&H7684) & ChrW(&H884C) & ChrW(&H3002)
End Function

Private Function IsBalanceSheet(ByVal ws As Worksheet) As Boolean
    IsBalanceSheet = ws.Visible = xlSheetVisible And _
        Left$(ws.Name, Len(BalanceSheetPrefix())) = BalanceSheetPrefix()
End Function

' Column of the check header in the header row; 0 when the sheet has none.
Private Function CheckColumn(ByVal ws As Worksheet) As Long
    Dim lastColumn As Long
    Dim c As Long
    lastColumn = ws.Cells(HeaderRow, ws.Columns.Count).End(xlToLeft).Column
    For c = 1 To lastColumn
        If CStr(ws.Cells(HeaderRow, c).Value) = CheckHeader() Then
            CheckColumn = c
            Exit Function
        End If
    Next c
    CheckColumn = 0
End Function

' Last row that holds an account code (column B); the check formulas reach further down.
Private Function LastBalanceRow(ByVal ws As Worksheet) As Long
    LastBalanceRow = ws.Cells(ws.Rows.Count, 2).End(xlUp).Row
End Function

' Selects the first balance row whose check column shows the mark, going through the
' balance sheets in workbook order, since a long table is split over several of them.
Public Sub GoToFirstUnbalanced()
    Dim ws As Worksheet
    Dim col As Long
    Dim r As Long
    For Each ws In ThisWorkbook.Worksheets
        If IsBalanceSheet(ws) Then
            col = CheckColumn(ws)
            If col > 0 Then
                For r = FirstDataRow To LastBalanceRow(ws)
                    If ws.Cells(r, col).Text = UnbalancedMark() Then
                        ws.Activate
                        ws.Cells(r, col).Select
                        Exit Sub
                    End If
                Next r
            End If
        End If
    Next ws
    MsgBox NoneFoundText(), vbInformation
End Sub

' Counts the rows that show the mark on every balance sheet and lists them by sheet.
Public Sub CountUnbalanced()
    Dim ws As Worksheet
    Dim col As Long
    Dim r As Long
    Dim n As Long
    Dim total As Long
    Dim report As String
    For Each ws In ThisWorkbook.Worksheets
        If IsBalanceSheet(ws) Then
            col = CheckColumn(ws)
            n = 0
            If col > 0 Then
                For r = FirstDataRow To LastBalanceRow(ws)
                    If ws.Cells(r, col).Text = UnbalancedMark() Then n = n + 1
                Next r
            End If
            If n > 0 Then report = report & ws.Name & ": " & n & vbCrLf
            total = total + n
        End If
    Next ws
    If total = 0 Then
        MsgBox NoneFoundText(), vbInformation
    Else
        MsgBox report, vbExclamation
    End If
End Sub
