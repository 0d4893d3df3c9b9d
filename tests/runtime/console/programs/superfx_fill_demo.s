; A SuperFX fill demo as the public ones drive their screen: the chip fills
; its 256 x 192 frame of 8-bit pixels in game-pak RAM, a band of 24 lines a
; round (each line one colour, which moves on with the round count), while the
; main CPU waits for its stop in work RAM; then, without waiting for the
; vertical blank, a quarter of the chip's frame goes to VRAM through general
; DMA, and the 64 KiB block at $41:0000 in ROM goes to $2100 through general
; DMA on channel 0, the channel whose HDMA writes the screen's brightness line
; by line from the same address. Its count register holds 0, so the copy is
; 65,536 bytes and runs for about a frame and a half; a round of the loop
; takes a little under two frames. BG1 in mode 3 shows the chip's frame (32
; columns of 24 characters) from line 0 to line 191.
.p816
.smart
.include "tests/support/programs/start_up.inc"
.include "tests/support/programs/superfx_wait.inc"

ROUNDS    = $0080               ; word: rounds of the loop
WAIT_CODE = $0200               ; the chip's start and stop wait, copied to work RAM
; While the chip owns ROM, the CPU's vectors read $0104, $0108 and $010C
; (COP, NMI, IRQ): an RTI waits at each.
RAM_VECTORS = $0104

MAP_WORD  = $7C00               ; BG1 map (32 x 32)
BLANK     = 768                 ; a character past the chip's frame (left 0)
BLOCK_BANK = $41                ; ROM offset $10000 in the chip's map

.segment "CODE"
reset:
        native_reset
        copy_stop_wait WAIT_CODE  ; the stop wait runs from work RAM
        lda #$40                ; RTI
        sta RAM_VECTORS
        sta RAM_VECTORS + 4
        sta RAM_VECTORS + 8
        lda #$03
        sta $2105               ; mode 3: BG1 has 8-bit pixels
        lda #(MAP_WORD >> 8)
        sta $2107               ; BG1 map, 32 x 32
        stz $210B               ; BG1 characters at word 0
        lda #$01
        sta $212C               ; BG1 on the main screen
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        ldx #MAP_WORD
        stx $2116
        rep #$20
        ldy #0                  ; map row
@row:   ldx #0                  ; map column
@col:   lda #BLANK
        cpy #24
        bcs @put
        txa                     ; column * 24 + row
        asl a
        asl a
        asl a
        sta $00
        asl a
        clc
        adc $00
        sta $00
        tya
        clc
        adc $00
@put:   sta $2118
        inx
        cpx #32
        bne @col
        iny
        cpy #32
        bne @row
        sep #$20
        stz $2121               ; 256 colours from ROM through channel 1
        stz $4310
        lda #$22
        sta $4311
        ldx #palette
        stx $4312
        stz $4314
        ldx #512
        stx $4315
        lda #$02
        sta $420B
        stz $4300               ; channel 0: HDMA of one register, a direct table
        stz $4301               ; to $2100
        ldx #$0000
        stx $4302
        lda #BLOCK_BANK
        sta $4304               ; from $41:0000
        lda #$01
        sta $420C
        stz $3034               ; program bank 0
        stz $3038               ; frame at $70:0000
        lda #$80
        sta $3037               ; no IRQ at the stop
        lda #$01
        sta $3039               ; fast clock
        lda #$3B                ; 256 colours, 192 lines, the chip owns ROM and RAM
        sta $303A
        ldx #0
        stx ROUNDS
        lda #$0F
        sta $2100               ; screen on
        lda #$80
        sta $4200               ; NMI on
frame:  rep #$20
        lda ROUNDS              ; R3: the band's first line, (rounds mod 8) * 24
        and #$0007
        sta $00
        asl a
        clc
        adc $00
        asl a
        asl a
        asl a
        sta $3006
        lda ROUNDS              ; R4: the colour of line 0
        and #$00FF
        sta $3008
        sep #$20
        lda #<gsu_fill
        sta $301E               ; R15 = gsu_fill
        lda #>gsu_fill
        jsl WAIT_CODE           ; the high byte starts the chip
        rep #$20                ; quarter (rounds mod 4) of the chip's frame
        lda ROUNDS
        and #$0003
        asl a
        tax
        lda quarter_source,x
        sta $4312
        lda quarter_vram,x
        sta $2116
        sep #$20
        lda #$01                ; channel 1: two registers, A bus to B bus
        sta $4310
        lda #$18
        sta $4311
        lda #$70
        sta $4314
        ldx #$3000              ; 12,288 bytes: 8 columns of 24 characters
        stx $4315
        lda #$02
        sta $420B
        stz $4305               ; channel 0 as HDMA set it up, a count of 0
        stz $4306
        lda #$01
        sta $420B               ; 65,536 bytes from $41:0000 to $2100
        rep #$20
        inc ROUNDS
        sep #$20
        jmp frame

        stop_wait_routine

nmi:    rti
other_vector:
        rti

.segment "RODATA"
quarter_source:
        .word $0000, $3000, $6000, $9000
quarter_vram:
        .word $0000, $1800, $3000, $4800
palette:                        ; red and green rise with the index, blue falls
.repeat 256, i
        .word (i & 31) | ((i >> 3) << 5) | ((31 - (i & 31)) << 10)
.endrepeat

.segment "CHIPCODE"
; r2 = line, r10 = lines left, r1 = x (plot steps it), r0 = colour.
gsu_fill:
        .byte $23, $12          ; move r2, r3
        .byte $FA, 24, $00      ; iwt r10, #24
gsu_line:
        .byte $A1, $00          ; ibt r1, #0
        .byte $B2, $54          ; from r2; add r4 (r0 = r2 + r4)
        .byte $4E               ; color
        .byte $FC, $00, $01     ; iwt r12, #256
        .byte $2F, $1D          ; move r13, r15
        .byte $3C               ; loop
        .byte $4C               ; plot (in the loop's delay slot)
        .byte $D2               ; inc r2
        .byte $EA               ; dec r10
gsu_bne: .byte $08, <(gsu_line - (gsu_bne + 2))  ; bne gsu_line (from the delay slot)
        .byte $01               ; nop
        .byte $00, $01          ; stop; nop

.segment "BLOCK"
; HDMA's table for $2100: eight bands of 28 lines, brightness 8 to 15. The
; rest of the block is $0F (full brightness), which the general DMA leaves.
        .byte 28, $08, 28, $09, 28, $0A, 28, $0B, 28, $0C, 28, $0D, 28, $0E, 28, $0F, 0

.segment "EXTHEADER"
        .res 16, $00

.segment "HEADER"
        .byte "SUPERFX FILL DEMO    "   ; 21 characters
        .byte $20, $15, $07, $00, $01, $33, $00
        .word $0000, $FFFF

native_vectors nmi, other_vector
