; The console integration test's cartridge program (bank $00 of a LoROM image).
; Sets up a mode 0 screen through general DMA (tiles and tile map into VRAM,
; colours into CGRAM), uploads a sound program through the audio unit's boot
; ROM handshake on $2140-$2143, turns the screen on with NMI, a V-timer IRQ,
; the auto-joypad read and an HDMA channel into the work-RAM port enabled,
; then waits for NMI and copies pad 1's auto-read word into work RAM every
; frame. The NMI handler counts itself and points the work-RAM port back at
; the HDMA log and clears BG1's H scroll; the IRQ handler counts itself,
; latches the beam's line and scrolls BG1 for the rest of the frame.
.p816
.smart
.include "tests/support/programs/start_up.inc"
.include "tests/support/programs/spc_voice.inc"

NMI_COUNT = $0000   ; word: NMI handler entries
PAD_COPY  = $0002   ; word: $4218/$4219 after the auto-read of the last frame
LOOPS     = $0004   ; word: main-loop passes (one per frame)
NMI_ACKS  = $0006   ; word: handler entries that saw $4210 bit 7 set
UPLOADED  = $0008   ; byte: 1 once the sound program was started
HDMA_LOG  = $4000   ; 225 bytes: the HDMA channel's byte of each line 0-224
IRQ_COUNT = $000A   ; word: IRQ handler entries
IRQ_LINE  = $000C   ; word: the V counter the last IRQ handler latched
IRQ_AT    = 100     ; the V timer's line
SPLIT_HOFS = 4      ; BG1 H scroll from the IRQ's line on

SPC_DEST  = $0200   ; where the sound program lands in audio RAM

.segment "CODE"
reset:
        native_reset
        stz $2105               ; mode 0
        lda #$04
        sta $2107               ; BG1 map at VRAM word $0400, 32x32
        stz $210B               ; BG1 characters at word $0000
        stz $210D
        stz $210D               ; BG1 H scroll 0
        stz $210E
        stz $210E               ; BG1 V scroll 0
        lda #$01
        sta $212C               ; main screen: BG1
        stz $212D
        stz $2130
        stz $2131               ; no colour math

        lda #$80
        sta $2115               ; VRAM: step after the high byte
        ldx #$0000
        stx $2116
        lda #$01                ; channel 0: A to B, two registers ($2118/$2119)
        sta $4300
        lda #$18
        sta $4301
        ldx #tiles
        stx $4302
        lda #^tiles
        sta $4304
        ldx #tiles_end - tiles
        stx $4305
        lda #$01
        sta $420B

        ldx #$0400
        stx $2116
        ldx #tilemap
        stx $4302
        lda #^tilemap
        sta $4304
        ldx #tilemap_end - tilemap
        stx $4305
        lda #$01
        sta $420B

        stz $2121               ; CGRAM from colour 0
        stz $4300               ; one register
        lda #$22
        sta $4301
        ldx #palette
        stx $4302
        lda #^palette
        sta $4304
        ldx #palette_end - palette
        stx $4305
        lda #$01
        sta $420B

        jsr upload_sound
        lda #$01
        sta UPLOADED

        lda #$0F
        sta $2100               ; screen on, full brightness

        jsr point_wram_port
        stz $4310               ; channel 1: HDMA, one register, direct table
        lda #$80
        sta $4311               ; to $2180: one byte a line into work RAM
        ldx #hdma_table
        stx $4312
        lda #^hdma_table
        sta $4314
        lda #$02
        sta $420C
        lda #IRQ_AT
        sta $4209
        stz $420A
        lda #$A1
        sta $4200               ; NMI, V-timer IRQ and auto-joypad read on
        cli

main:
        ldx NMI_COUNT
@wait:  wai                     ; the IRQ wakes it too: wait for the NMI count to move
        cpx NMI_COUNT
        beq @wait
@busy:  lda $4212               ; wait for the auto-read to finish
        and #$01
        bne @busy
        ldx $4218
        stx PAD_COPY
        rep #$20
        inc LOOPS
        sep #$20
        bra main

.include "tests/support/programs/spc_upload.inc"

; The work-RAM port to HDMA_LOG, where the next frame's HDMA bytes go.
point_wram_port:
        lda #<HDMA_LOG
        sta $2181
        lda #>HDMA_LOG
        sta $2182
        lda #$00
        sta $2183
        rts

nmi:
        rep #$30
        pha
        sep #$20
        jsr point_wram_port
        stz $210D               ; the next frame starts unscrolled
        stz $210D
        lda $4210
        rep #$20
        inc NMI_COUNT
        and #$0080
        beq @no_flag
        inc NMI_ACKS
@no_flag:
        pla
        rti

irq:
        rep #$30
        pha
        sep #$20
        lda $4211               ; acknowledge
        lda $213F               ; counter read toggles to the low byte
        lda $2137               ; latch the counters
        lda $213D
        sta IRQ_LINE
        lda $213D
        and #$01
        sta IRQ_LINE+1
        lda #SPLIT_HOFS         ; split screen: BG1 moves left below this line
        sta $210D
        stz $210D
        rep #$20
        inc IRQ_COUNT
        pla
        rti

other_vector:
        stp

; 2 bits per pixel, 8x8: each row is a plane-0 byte and a plane-1 byte.
.segment "TILES"
tiles:
        .res 16, $00                                    ; 0: empty
        .repeat 8
        .byte $FF, $00                                  ; 1: solid colour 1
        .endrep
        .repeat 4
        .byte $00, $AA, $00, $55                        ; 2: checker of colours 2 and 0
        .endrep
        .byte $FF, $FF                                  ; 3: frame of colour 3 around colour 1
        .repeat 6
        .byte $FF, $81
        .endrep
        .byte $FF, $FF
        .repeat 8, r                                    ; 4: diagonal of colour 3 on colour 2
        .byte 1 << (7 - r), $FF
        .endrep
tiles_end:

; 32x32 entries: a bordered field of tiles 1-4 in diagonal bands, palette 1
; in the lower half.
.segment "TILEMAP"
tilemap:
        .repeat 32, yy
        .repeat 32, xx
        .word ((xx >= 2) & (xx < 30) & (yy >= 2) & (yy < 26)) * (1 + (xx + yy) .mod 4) | ((yy >= 14) << 10)
        .endrep
        .endrep
tilemap_end:

.segment "PALETTE"
palette:
        .word $2820, $001F, $03E0, $7FFF                ; backdrop, red, green, white
        .word $0000, $03FF, $7FE0, $7C1F                ; -, yellow, cyan, magenta
palette_end:

; Repeat-mode entries: one byte every line, the line's own number.
.segment "HDMA"
hdma_table:
        .repeat 3, part
        .byte $80 | 64
        .repeat 64, i
        .byte part * 64 + i
        .endrep
        .endrep
        .byte $80 | 33
        .repeat 33, i
        .byte 192 + i
        .endrep
        .byte $00

; The sound program and its data as one block for $0200: it sets voice 0 up
; through $F2/$F3 (directory at $0300, one looping BRR block, pitch $1000,
; direct gain, volumes), keys it on, waits for the voice's end bit and keeps
; it in $10, then idles.
.segment "SOUND"
spc_block:
        voice0_loop
        dspw $7C, $00                                   ; clear ENDX
        dspw $4C, $01                                   ; key on voice 0
        .byte $8F, $7C, $F2                             ; MOV $F2,#$7C
        .byte $E4, $F3                                  ; poll: MOV A,$F3
        .byte $F0, $FC                                  ; BEQ poll
        .byte $C4, $10                                  ; MOV $10,A
        .byte $2F, $FE                                  ; BRA *
        voice0_sample
spc_block_end:

        native_vectors nmi, irq
