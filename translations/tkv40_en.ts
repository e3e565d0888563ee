<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Catalogue</name>
    <message>
        <source>温度更新时间</source>
        <translation>Update time</translation>
    </message>
    <message>
        <source>自动发送时间间隔</source>
        <translation>Send interval</translation>
    </message>
</context>
<context>
    <name>ConsoleController</name>
    <message>
        <source>请先选择</source>
        <translation>Choose an entry first</translation>
    </message>
</context>
<context>
    <name>ConsoleLink</name>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Scanning: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>reply received</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Scanned: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Scan finished!</translation>
    </message>
</context>
<context>
    <name>MainLayout</name>
    <message>
        <source>TKV40调试软件</source>
        <translation>TKV40 Configuration Tool</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>The PC does not support 1.5 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Auto find</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址，广播请用0</source>
        <translation>Station address of the device to set up; 0 broadcasts</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>Auto send</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试,修改后需要重启</source>
        <translation>The PC does not support 1.5; test with 2.0 stop bits. A change takes effect after a restart</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>Auto-send protocol</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>协议1</source>
        <translation>Prot. 1</translation>
    </message>
    <message>
        <source>协议2</source>
        <translation>Prot. 2</translation>
    </message>
    <message>
        <source>温度更新时间(秒）</source>
        <translation>Update time (s)</translation>
    </message>
    <message>
        <source>修改后需要重启</source>
        <translation>A change takes effect after a restart</translation>
    </message>
    <message>
        <source>自动发送时间间隔（S）</source>
        <translation>Send interval (s)</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>设置范围为(-12.8~12.7)</source>
        <translation>Range -12.8 to 12.7</translation>
    </message>
    <message>
        <source>LED灯设置</source>
        <translation>LED</translation>
    </message>
    <message>
        <source>随机ID，会重复</source>
        <translation>Random ID; may repeat</translation>
    </message>
    <message>
        <source>通信LED闪模式设置</source>
        <translation>LED flash mode</translation>
    </message>
    <message>
        <source>模式1</source>
        <translation>Mode 1</translation>
    </message>
    <message>
        <source>模式2</source>
        <translation>Mode 2</translation>
    </message>
    <message>
        <source>模式1为收到数据就闪，模式2为收到正确数据才闪</source>
        <translation>Mode 1 flashes on any data received, mode 2 only on valid requests</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率<byte value="xd"/>
自动查找功能只能接一个设备<byte value="xd"/>
</source>
        <translation>This tool does not support 43000 baud<byte value="xd"/>
Auto find works with one device only<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>TKV40 调试软件 </source>
        <translation>TKV40 Configuration Tool </translation>
    </message>
    <message>
        <source>打开</source>
        <comment>cmdOpenPort</comment>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>cmdClosePort</comment>
        <translation>Close</translation>
    </message>
    <message>
        <source>(-12.8-12.7)</source>
        <translation>(-12.8 to 12.7)</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>CLR</translation>
    </message>
</context>
<context>
    <name>PortNoticeLog</name>
    <message>
        <source>网络端口连接失败: COM-%1</source>
        <translation>Network port connection failed: COM-%1</translation>
    </message>
    <message>
        <source>网络端口连接断开: COM-%1</source>
        <translation>Network port connection lost: COM-%1</translation>
    </message>
    <message>
        <source>网络端口: 波特率等串口参数由设备服务器决定</source>
        <translation>Network port: the baud rate and line settings are the device server&apos;s</translation>
    </message>
    <message>
        <source>网络端口: 网关可能不转发站号 0 的应答, 站号 1 至 247 更可靠</source>
        <translation>Network port: gateways may not pass back replies to station 0; a station of 1 to 247 is safer</translation>
    </message>
</context>
<context>
    <name>RegisterMap</name>
    <message>
        <source>%1必须是%2到%3之间的数字</source>
        <translation>%1 must be a number from %2 to %3</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>（取低8位，广播地址为0）</source>
        <translation> (its low 8 bits are used; 0 is the broadcast address)</translation>
    </message>
    <message>
        <source>偏移值必须是-3276.8到3276.7之间的数字（模块接受-12.8到12.7）</source>
        <translation>Offset must be a number from -3276.8 to 3276.7 (the module takes -12.8 to 12.7)</translation>
    </message>
    <message>
        <source>站地址设置值</source>
        <translation>New station address</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>RequestCycle</name>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>Port not open!</translation>
    </message>
</context>
<context>
    <name>TrendChart</name>
    <message>
        <source>尚无读数</source>
        <translation>No readings yet</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>保存记录…</source>
        <translation>Save log…</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>温度曲线…</source>
        <translation>Temperature trend…</translation>
    </message>
    <message>
        <source>保存记录</source>
        <translation>Save log</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TKV40 温度变送模块调试软件 明澜电子科技有限公司</source>
        <translation>TKV40 Temperature Transmitter Tool, Minglan Electronic Technology Co., Ltd.</translation>
    </message>
</context>
<context>
    <name>frmTrend</name>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>温度曲线 - 站地址 %1</source>
        <translation>Temperature trend - station %1</translation>
    </message>
    <message>
        <source>间隔:</source>
        <translation>Interval:</translation>
    </message>
    <message>
        <source>显示:</source>
        <translation>Show:</translation>
    </message>
    <message>
        <source>最近 10 分钟</source>
        <translation>Last 10 minutes</translation>
    </message>
    <message>
        <source>最近 1 小时</source>
        <translation>Last hour</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>保存CSV…</source>
        <translation>Save CSV…</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>已暂停：串口未打开</source>
        <translation>Paused: port not open</translation>
    </message>
    <message>
        <source>已暂停：正在自动查找</source>
        <translation>Paused: auto find running</translation>
    </message>
    <message>
        <source>正在读取更新时间…</source>
        <translation>Reading the update time…</translation>
    </message>
    <message>
        <source>每 %1 秒读取一次</source>
        <translation>Reading every %1 s</translation>
    </message>
    <message>
        <source>（未读到模块的更新时间）</source>
        <translation> (the module's update time had no reply)</translation>
    </message>
    <message>
        <source>最新: %1</source>
        <translation>Latest: %1</translation>
    </message>
    <message>
        <source>最小: %1</source>
        <translation>Min: %1</translation>
    </message>
    <message>
        <source>平均: %1</source>
        <translation>Mean: %1</translation>
    </message>
    <message>
        <source>最大: %1</source>
        <translation>Max: %1</translation>
    </message>
    <message>
        <source>无应答: %1 / %2 次</source>
        <translation>No reply: %1 of %2 reads</translation>
    </message>
    <message>
        <source>只保留最近的 %1 个读数</source>
        <translation>Keeps only the newest %1 readings</translation>
    </message>
    <message>
        <source>最多保留 %1 个读数</source>
        <translation>Keeps up to %1 readings</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>保存CSV</source>
        <translation>Save CSV</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>TKV40 调试软件</source>
        <translation>TKV40 Configuration Tool</translation>
    </message>
</context>
</TS>
