#include "cli/shell/script_templates.h"

namespace morlo::cli::scripts {

extern const std::string_view kPowerShell = R"SCRIPT(# PowerShell completion for @NAME@
#
# The candidates come from the program: the words typed so far are passed to
# its hidden __complete command, which answers "value" or
# "value<TAB>description" per line and a last line ":<directive>".

Register-ArgumentCompleter -Native -CommandName @NAME_PS@ -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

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
    if (($typed.Contains('/') -or $typed.Contains('\')) -and (Test-Path -LiteralPath $typed -PathType Leaf)) {
        $program = $typed
    }

    # Before PowerShell 7.3 an empty argument is dropped on its way to a
    # program unless written as "".
    $legacy = $PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy'
    $last = $current
    if ($last -eq '' -and $legacy) { $last = '""' }

    # The program answers in UTF-8.
    $encoding = [Console]::OutputEncoding
    try {
        [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
        $lines = @(& $program '__complete' @words $last 2>$null)
    } finally {
        [Console]::OutputEncoding = $encoding
    }
    if ($LASTEXITCODE -ne 0 -or $lines.Count -eq 0) { return }
    $directiveLine = [string]$lines[-1]
    if ($directiveLine -notmatch '^:(\d+)$') { return }
    $directive = [int]$Matches[1]
    $candidates = @()
    if ($lines.Count -gt 1) { $candidates = @($lines[0..($lines.Count - 2)]) }

    if (($directive -band 1) -ne 0) {
        # An empty answer keeps PowerShell from offering file names.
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
                $text = $name
                if ($text -match '[\s''"`$@(){}\[\];,|&<>#]') { $text = "'" + $text.Replace("'", "''") + "'" }
                [System.Management.Automation.CompletionResult]::new($text, $name, 'ProviderItem', $name)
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
        $text = $result.Value
        # Quote what PowerShell would otherwise split or expand.
        if ($text -match '[\s''"`$@(){}\[\];,|&<>#]') { $text = "'" + $text.Replace("'", "''") + "'" }
        # A lone candidate ends the word, unless the program asked for no space.
        if ($results.Count -eq 1 -and ($directive -band 2) -eq 0) { $text += ' ' }
        [System.Management.Automation.CompletionResult]::new($text, $result.Value, 'ParameterValue', $result.Description)
    }
}
)SCRIPT";

}  // namespace morlo::cli::scripts
