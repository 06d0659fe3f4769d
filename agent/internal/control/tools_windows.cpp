#include "control/tools_windows.h"

#include <memory>

#include "control/process.h"
#include "control/process_windows.h"
#include "control/tools_output.h"

namespace tovc::control {

using base::Json;

namespace {

const char* const kNoInfo = "Windows couldn't provide that information";
const char* const kCantKill = "Windows wouldn't end that program (it may need admin mode)";

}  // namespace

const char* const kSysInfoScript = R"ps(
$os = Get-CimInstance Win32_OperatingSystem
$cs = Get-CimInstance Win32_ComputerSystem
$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
$bios = Get-CimInstance Win32_BIOS
$disks = @(Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3' | ForEach-Object {
  [ordered]@{ drive = $_.DeviceID; sizeGB = [math]::Round($_.Size / 1GB, 1); freeGB = [math]::Round($_.FreeSpace / 1GB, 1) }
})
$av = @()
try {
  $av = @(Get-CimInstance -Namespace root/SecurityCenter2 -ClassName AntiVirusProduct -ErrorAction Stop |
    ForEach-Object { $_.displayName })
} catch { $av = @() }
[ordered]@{
  computer = $env:COMPUTERNAME
  user = $env:USERNAME
  os = $os.Caption
  version = $os.Version
  build = $os.BuildNumber
  installed = $os.InstallDate.ToString('yyyy-MM-dd')
  bootedAt = $os.LastBootUpTime.ToString('yyyy-MM-dd HH:mm')
  make = $cs.Manufacturer
  model = $cs.Model
  serial = $bios.SerialNumber
  cpu = "$($cpu.Name)".Trim()
  cores = $cpu.NumberOfCores
  ramGB = [math]::Round($cs.TotalPhysicalMemory / 1GB, 1)
  freeRamGB = [math]::Round($os.FreePhysicalMemory * 1KB / 1GB, 1)
  disks = $disks
  antivirus = $av
} | ConvertTo-Json -Depth 4 -Compress
)ps";

const char* const kProcessesScript = R"ps(
$list = @(Get-Process | ForEach-Object {
  [ordered]@{
    pid = $_.Id
    name = $_.ProcessName
    memMB = [math]::Round($_.WorkingSet64 / 1MB, 1)
    cpuS = [math]::Round($_.TotalProcessorTime.TotalSeconds, 1)
    title = $_.MainWindowTitle
    user = ($_.SessionId -ne 0)
  }
} | Sort-Object { $_.memMB } -Descending)
ConvertTo-Json -InputObject $list -Depth 2 -Compress
)ps";

base::Status ps(const base::Ctx& ctx, const std::string& script, Json& out) {
  auto r = RunHidden(ctx, {PowerShell(),
                           {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                            "-Command", "[Console]::OutputEncoding=[Text.Encoding]::UTF8; " + script}});
  if (!r || r->exitCode != 0) return base::Fail(kNoInfo);
  auto j = decodeJSON(r->out);
  if (!j) return base::Fail(j.error());
  out = std::move(*j);
  return {};
}

base::Status PowerShellTools::Kill(const base::Ctx& ctx, std::int64_t pid) {
  if (!Hidden(ctx, {SystemProgram("taskkill.exe"), {"/F", "/PID", std::to_string(pid)}}))
    return base::Fail(kCantKill);
  return {};
}

base::Result<std::vector<Process>> PowerShellTools::Processes(const base::Ctx& ctx) {
  Json list;
  if (auto st = ps(ctx, kProcessesScript, list); !st) return base::Fail(st.error());
  return decodeProcesses(list);
}

base::Result<Json> PowerShellTools::SysInfo(const base::Ctx& ctx) {
  Json info;
  if (auto st = ps(ctx, kSysInfoScript, info); !st) return base::Fail(st.error());
  return info;
}

std::shared_ptr<Tools> NativeTools() { return std::make_shared<PowerShellTools>(); }

}  // namespace tovc::control
