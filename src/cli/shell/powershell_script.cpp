#include "cli/shell/script_templates.h"

namespace morlo::cli::scripts {

extern const std::string_view kPowerShell = R"SCRIPT(# PowerShell completion for @NAME@
#
# The candidates come from the program: the words typed so far are passed to
# its hidden __complete command, which answers "value" or
# "value<TAB>description" per line and a last line ":<directive>".

Register-ArgumentCompleter -Native -CommandName @NAME_PS@ -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # A program failing is not an error in here, whatever the user's
    # preferences say.
    $PSNativeCommandUseErrorActionPreference = $false

    # Text that PowerShell reads back as it is: bare when it holds only
    # letters, digits and "_./:=+%\-", else in single quotes, inside which
    # only the quote characters (typographic ones too) mean anything: '$',
    # '@', wildcards, a leading '~' and the rest stay as they are.
    function Quote([string]$text) {
        if ($text -match '^[\w./:=+%\\-]+$') { return $text }
        "'" + [System.Management.Automation.Language.CodeGeneration]::EscapeSingleQuotedStringContent($text) + "'"
    }

    # The words before the cursor, without their quotes, and the typed part
    # of the current one.
    $elements = @($CommandAst.CommandElements)
    $words = @()
    foreach ($element in ($elements | Select-Object -Skip 1)) {
        if ($element.Extent.EndOffset -ge $CursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words += $element.Value
        } else {
            $words += $element.Extent.Text
        }
    }
    $current = $WordToComplete
    if ($current.Length -gt 0 -and ($current[0] -eq "'" -or $current[0] -eq '"')) {
        $current = $current.Substring(1).TrimEnd($current[0])
    }

    # Run the program the user is typing when it is given as a path.
    $program = @NAME_PS@
    $typed = $elements[0].Extent.Text
    if ($elements[0] -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
        $typed = $elements[0].Value
    }
    if (($typed.Contains('/') -or $typed.Contains('\')) -and (Test-Path -LiteralPath $typed -PathType Leaf)) {
        $program = $typed
    }

    # Before PowerShell 7.3 an empty argument is dropped on its way to a
    # program unless written as "".
    $legacy = $PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy'
    $last = $current
    if ($last -eq '' -and $legacy) { $last = '""' }

    # The program answers in UTF-8. Asking it leaves the exit status of the
    # user's last command as it was.
    $encoding = [Console]::OutputEncoding
    $hadStatus = Test-Path -LiteralPath 'Variable:\global:LASTEXITCODE'
    $status = if ($hadStatus) { $global:LASTEXITCODE }
    try {
        [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
        $lines = @(& $program '__complete' @words $last 2>$null)
        $failed = $LASTEXITCODE -ne 0
    } finally {
        [Console]::OutputEncoding = $encoding
        if ($hadStatus) { $global:LASTEXITCODE = $status }
        else { Remove-Variable -Name LASTEXITCODE -Scope Global -ErrorAction Ignore }
    }

    # An empty answer keeps PowerShell from offering file names: the console
    # shows nothing (PowerShell refuses an empty candidate, and its line
    # editor takes a refused completion for none).
    $directiveLine = if ($lines.Count -gt 0) { [string]$lines[-1] } else { '' }
    if ($failed -or $directiveLine -notmatch '^:(\d+)$') {
        ''
        return
    }
    $directive = [int]$Matches[1]
    $candidates = @()
    if ($lines.Count -gt 1) { $candidates = @($lines[0..($lines.Count - 2)]) }

    if (($directive -band 1) -ne 0) {
        ''
        return
    }

    if (($directive -band 8) -ne 0 -or ($directive -band 16) -ne 0) {
        $base = '.'
        if (($directive -band 16) -ne 0 -and $candidates.Count -eq 1 -and $candidates[0] -ne '') {
            $base = ($candidates[0] -split "`t")[0]
        }
        $extensions = @()
        if (($directive -band 8) -ne 0) {
            $extensions = @($candidates | ForEach-Object { '.' + ($_ -split "`t")[0] })
        }
        $dir = ''
        $leaf = $current
        $cut = $current.LastIndexOfAny([char[]]@('/', '\'))
        if ($cut -ge 0) {
            $dir = $current.Substring(0, $cut + 1)
            $leaf = $current.Substring($cut + 1)
        }
        $searchIn = if ($dir) { Join-Path $base $dir } else { $base }
        Get-ChildItem -LiteralPath $searchIn -Force -ErrorAction SilentlyContinue |
            Where-Object { $_.Name.StartsWith($leaf) } |
            Where-Object { $_.PSIsContainer -or (($directive -band 8) -ne 0 -and $extensions -contains $_.Extension) } |
            ForEach-Object {
                $name = $dir + $_.Name
                if ($_.PSIsContainer) { $name += [System.IO.Path]::DirectorySeparatorChar }
                [System.Management.Automation.CompletionResult]::new((Quote $name), $name, 'ProviderItem', $name)
            }
        return
    }

    # For "--flag=value" the program may answer values alone.
    $flag = ''
    if ($current -match '^(-[^=]*=)') { $flag = $Matches[1] }
    $results = @()
    foreach ($line in $candidates) {
        $parts = $line -split "`t", 2
        $value = $parts[0]
        if ($value -eq '') { continue }
        if ($flag -and -not $value.StartsWith($flag)) { $value = $flag + $value }
        if (-not $value.StartsWith($current, [System.StringComparison]::Ordinal)) { continue }
        $description = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $value }
        $results += [pscustomobject]@{ Value = $value; Description = $description }
    }

    if ($results.Count -eq 0) {
        # Nothing matched: PowerShell offers file names when the completer
        # answers nothing, which the program may forbid.
        if (($directive -band 4) -ne 0) { '' }
        return
    }

    foreach ($result in $results) {
        $text = Quote $result.Value
        # A lone candidate ends the word, unless the program asked for no space.
        if ($results.Count -eq 1 -and ($directive -band 2) -eq 0) { $text += ' ' }
        [System.Management.Automation.CompletionResult]::new($text, $result.Value, 'ParameterValue', $result.Description)
    }
}
)SCRIPT";

}  // namespace morlo::cli::scripts
