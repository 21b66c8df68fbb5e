# Asks PowerShell's completion for candidates as the console's Tab would, for
# every case of a table in one start.
#   pwsh -NoProfile -NonInteractive -File pwsh_driver.ps1 <script> <cases> <strict: 0|1>
# <cases> holds a directory per case, numbered from 0, with "line" (the text
# before the cursor), "answer" and "status" (what the stand-in program
# answers). Each gets a "report": "failed:<why>" when completion failed,
# "exitcode:<$LASTEXITCODE after completing>" (42 before),
# "match:<text><TAB><list item><TAB><tool tip>" per candidate and
# "line:<the line after Tab>" (the first candidate put in). With a file "run"
# in the case, the completed line is run too: the stand-in logs its arguments
# to "ran", and "runfailed:<why>" is reported when the line fails.
# Strict: the preferences that turn a careless script's slips into errors.
param($Script, $Cases, $Strict)
if ($Strict -eq '1') {
    Set-StrictMode -Version Latest
    $ErrorActionPreference = 'Stop'
    $PSNativeCommandUseErrorActionPreference = $true
}
. $Script

for ($i = 0; Test-Path -LiteralPath (Join-Path $Cases $i); $i++) {
    $case = Join-Path $Cases $i
    $env:FAKE_PROGRAM_ANSWER = Join-Path $case 'answer'
    $env:FAKE_PROGRAM_STATUS = Get-Content -Raw -LiteralPath (Join-Path $case 'status')
    $env:FAKE_PROGRAM_LOG = Join-Path $case 'log'
    $line = Get-Content -Raw -LiteralPath (Join-Path $case 'line')
    $report = [System.Collections.Generic.List[string]]::new()
    $global:LASTEXITCODE = 42
    $completion = $null
    try {
        $completion = TabExpansion2 -inputScript $line -cursorColumn $line.Length
    } catch {
        # The console's line editor offers nothing when completion fails.
        $report.Add('failed:' + $_.Exception.Message)
    }
    $report.Add("exitcode:$global:LASTEXITCODE")
    $completed = $line
    if ($completion -and $completion.CompletionMatches.Count -gt 0) {
        foreach ($match in $completion.CompletionMatches) {
            $report.Add('match:' + $match.CompletionText + "`t" + $match.ListItemText + "`t" + $match.ToolTip)
        }
        $completed = $line.Remove($completion.ReplacementIndex, $completion.ReplacementLength).
            Insert($completion.ReplacementIndex, $completion.CompletionMatches[0].CompletionText)
    }
    $report.Add('line:' + $completed)
    if (Test-Path -LiteralPath (Join-Path $case 'run')) {
        $env:FAKE_PROGRAM_LOG = Join-Path $case 'ran'
        try {
            Invoke-Expression "$completed 2>`$null" | Out-Null
        } catch {
            $report.Add('runfailed:' + $_.Exception.Message)
        }
    }
    [System.IO.File]::WriteAllLines((Join-Path $case 'report'), $report)
}
